# gallery.cgi as a FastCGI responder for nginx: one process, which starts its
# own workers, as the web server's user, on a socket only that user can open.
spawn-fcgi -s @FASTCGI_SOCKET@ -M 0600 -U @FASTCGI_USER@ -G @FASTCGI_USER@ \
    -u @FASTCGI_USER@ -g @FASTCGI_USER@ -F 1 -P @FASTCGI_PIDFILE@ \
    -- @GALLERY_DIR@/gallery.cgi
