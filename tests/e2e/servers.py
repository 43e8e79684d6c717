"""A throw-away gallery site under a real web server, for the end-to-end tests.

A Site is a temporary folder laid out as an installed gallery: the built
gallery.cgi with a pair of sample templates (the classic one unless told)
and a gallery.ini in cgi-bin/gallery/,
the test pictures in pictures/, an empty document root, and a picture outside
the picture folder that no request may ever reach. A server class writes its
configuration around the snippet in conf/ (the text docs/servers.md shows), starts
the server on a free loopback port, and stops it again.

The gallery runs either as a CGI program (lighttpd's mod_cgi, Apache's
mod_cgid and mod_cgi, nginx through fcgiwrap) or as a FastCGI responder
(lighttpd's mod_fastcgi and Apache's mod_fcgid starting it themselves, nginx
and Apache's mod_proxy_fcgi in front of processes that spawn-fcgi started).

A server can also be started to tell the gallery that its requests came
over TLS (`https`): "proxy" sets the variable HTTPS in the server's
configuration, as a site behind a proxy that ends TLS does, and "tls" has
the server speak TLS itself, with a certificate made for the occasion, and
set the variable as it does for any TLS request.

A busy site's set-up is here too: gallery nodes (lighttpd with the gallery
as a FastCGI responder, each with an installation of its own and one picture
folder for all) behind nginx with proxy_cache.

Everything here talks to the loopback interface only: 127.0.0.1, and
127.0.0.2 for a second server that must answer on the same port number.
"""

import getpass
import os
import pwd
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONF = os.path.join(HERE, "conf")
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(SOURCE_ROOT, "examples")
# The classic pair of templates, the one on the original tags only: the
# pages the server tests expect are built from it.
CLASSIC_TEMPLATES = os.path.join(EXAMPLES, "classic")
TEST_PICTURES = os.path.join(HERE, "pictures")

SCRIPT_URL = "/cgi-bin/gallery.cgi"
PICTURES_URL = "/pictures"

# The values the documented snippets (docs/servers.md, docs/caching.md) are written with.
README_VALUES = {
    "SCRIPT_URL": SCRIPT_URL,
    "GALLERY_DIR": "/usr/local/lib/cgi-bin/gallery",
    "PICTURES_URL": PICTURES_URL,
    "PICTURES_DIR": "/var/www/pictures",
    "FCGIWRAP_SOCKET": "/run/fcgiwrap.socket",
    "FASTCGI_SOCKET": "/run/gallery-fastcgi.sock",
    "FASTCGI_PIDFILE": "/run/gallery-fastcgi.pid",
    "FASTCGI_USER": "www-data",
    "LIGHTTPD_FASTCGI_SOCKET": "/run/lighttpd/gallery-fastcgi.sock",
    # Several nodes behind a caching proxy.
    "PROXY_ADDRESS": "10.0.0.10",
    "PROXY_CACHE_DIR": "/var/cache/nginx/gallery",
    "FIRST_NODE": "10.0.0.11:80",
    "SECOND_NODE": "10.0.0.12:80",
}

STARTUP_LIMIT_SECONDS = 30


def snippet(name, values):
    """The server snippet conf/NAME with its @KEY@ placeholders filled.
    scripts/fill-conf runs it for the demo."""
    with open(os.path.join(CONF, name), encoding="utf-8") as f:
        text = f.read()
    values = dict(values)
    # Only the dot of a script URL means anything to a regular expression.
    values["SCRIPT_URL_REGEX"] = values["SCRIPT_URL"].replace(".", "\\.")
    text = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], text)
    return text


def free_port(address="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def server_user():
    """The user a server started by root switches to, or None when the
    tests do not run as root (a server then keeps the caller's identity)."""
    if os.geteuid() != 0:
        return None
    for name in ("www-data", "nobody"):
        try:
            pwd.getpwnam(name)
            return name
        except KeyError:
            pass
    return None


def find_program(name):
    for folder in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return shutil.which(name)


def fastcgi_missing():
    """Why the gallery cannot be run as a FastCGI responder here, or None.
    CTest tells whether gallery.cgi was built with libfcgi."""
    if os.environ.get("GALLERY_FASTCGI") == "0":
        return "gallery.cgi built without the FastCGI mode (libfcgi-dev)"
    return None


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, made in
    `folder`; returns their paths."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run([find_program("openssl"), "req", "-x509", "-newkey", "rsa:2048",
                    "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
                    "-keyout", key, "-out", cert],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, check=True, timeout=60)
    return cert, key


def gallery_cgi():
    path = os.environ.get("GALLERY_CGI")
    if not path:
        raise RuntimeError("GALLERY_CGI must name the built gallery.cgi")
    return path


def program_banner():
    """The banner, from the program itself: the picture page of a picture
    that does not exist, written without a header block."""
    folder = tempfile.mkdtemp(prefix="gallery-banner-")
    try:
        shutil.copy2(gallery_cgi(), os.path.join(folder, "gallery.cgi"))
        with open(os.path.join(folder, "gallery.ini"), "w") as f:
            f.write(f"PicFilePath={folder}/none\n")
        with open(os.path.join(folder, "picturetemplate.html"), "w") as f:
            f.write("<#picture>")
        out = subprocess.run([os.path.join(folder, "gallery.cgi")],
                             env={"PATH_INFO": "/none.jpg", "REQUEST_METHOD": "GET"},
                             stdout=subprocess.PIPE, check=True).stdout
    finally:
        shutil.rmtree(folder)
    suffix = b"Invalid Picture Name"
    if not out.endswith(suffix):
        raise AssertionError(f"unexpected picture page {out!r}")
    return out[:-len(suffix)]


def nginx_head(server, user, connections, logging):
    """The start of an nginx.conf for `server` (its folder holds the pid,
    error log and temporary files), up to and including the http block's
    temporary paths, with `logging` (the access log lines) in that block;
    the caller adds the rest of the block and closes it."""
    temp = server.path("nginx-temp")
    os.makedirs(temp, exist_ok=True)
    return f"""\
daemon off;
{f'user {user};' if user else ''}
worker_processes 1;
pid {server.path('nginx.pid')};
error_log {server.path('error.log')} info;
events {{ worker_connections {connections}; }}
http {{
{logging}    client_body_temp_path {temp}/body;
    fastcgi_temp_path {temp}/fastcgi;
    proxy_temp_path {temp}/proxy;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
"""


def site_settings(pictures_dir, **more):
    """The settings the end-to-end sites use for the picture folder
    `pictures_dir`: four pictures a page, two a row, and the sizes the test
    pictures have; `more` adds or replaces entries."""
    settings = {
        "PicFilePath": pictures_dir,
        "PicURLPath": PICTURES_URL,
        "PicsRow": "2",
        "ImagesPage": "4",
        "SmallX": "80",
        "SmallY": "60",
        "MainX": "240",
        "MainY": "180",
    }
    settings.update(more)
    return settings


class Site:
    """The files of one gallery installation in a temporary folder."""

    def __init__(self, pictures=TEST_PICTURES, settings=None, templates=CLASSIC_TEMPLATES,
                 copy_pictures=True):
        """A copy of the folder `pictures` as the site's picture folder, or,
        unless `copy_pictures`, that folder itself where it is (a folder too
        large to copy, as the benchmark's are); only a copy gets the files
        beside it that no request may reach."""
        self.root = tempfile.mkdtemp(prefix="gallery-e2e-")
        # A server that drops root privileges must still read everything.
        os.chmod(self.root, 0o755)
        self.gallery_dir = os.path.join(self.root, "cgi-bin", "gallery")
        self.pictures_dir = os.path.join(self.root, "pictures") if copy_pictures else pictures
        self.docroot = os.path.join(self.root, "htdocs")
        self.server_dir = os.path.join(self.root, "server")
        for folder in (self.gallery_dir, self.docroot, self.server_dir):
            os.makedirs(folder)
        if copy_pictures:
            shutil.copytree(pictures, self.pictures_dir)
        shutil.copy2(gallery_cgi(), os.path.join(self.gallery_dir, "gallery.cgi"))
        for name in ("listtemplate.html", "picturetemplate.html"):
            shutil.copy2(os.path.join(templates, name), self.gallery_dir)
        self.write_settings(settings or site_settings(self.pictures_dir))
        if copy_pictures:
            # Beside the picture folder and looking like it: must never be served.
            shutil.copy2(os.path.join(pictures, "aurora.jpg"),
                         os.path.join(self.root, "outside.jpg"))
            with open(os.path.join(self.root, "outside.html"), "w") as f:
                f.write("caption outside the picture folder\n")
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, 0o755)
        # Logs and sockets are made after a server has switched users.
        user = server_user()
        if user:
            entry = pwd.getpwnam(user)
            os.chown(self.server_dir, entry.pw_uid, entry.pw_gid)

    def settings_path(self):
        return os.path.join(self.gallery_dir, "gallery.ini")

    def write_settings(self, settings):
        with open(self.settings_path(), "w") as f:
            for key, value in settings.items():
                f.write(f"{key}={value}\n")

    def write_picture_file(self, name, data):
        path = os.path.join(self.pictures_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)

    def values(self):
        return {
            "SCRIPT_URL": SCRIPT_URL,
            "GALLERY_DIR": self.gallery_dir,
            "PICTURES_URL": PICTURES_URL,
            "PICTURES_DIR": self.pictures_dir,
        }

    def cgi_path(self):
        return os.path.join(self.gallery_dir, "gallery.cgi")

    def run_cgi(self, variables, body=b"", args=()):
        """This site's gallery.cgi run once as a web server runs a CGI
        program: exactly `variables` as its environment, `body` on its
        standard input, `args` as its arguments. Its standard output and
        standard error (the log lines); any status but 0 fails."""
        done = subprocess.run([self.cgi_path(), *args], env=variables, input=body,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=True, timeout=60)
        return done.stdout, done.stderr

    def running_programs(self):
        """The processes, zombies aside, that run a program from this site:
        the gallery itself, or a gallery.cgi replaced while it ran."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                continue  # gone, a zombie, or a kernel thread
            if exe.startswith(self.root + "/"):
                found.append(int(entry))
        return sorted(found)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def remove_checking_none_left(self):
        """Removes the site, then fails if a program of it was still
        running: a server or a test that leaves one behind."""
        left = self.running_programs()
        self.remove()
        if left:
            raise AssertionError(f"gallery processes left running: {left}")


class Server:
    """One web server process (and its helpers) serving a Site."""

    name = "?"
    programs = ()
    fastcgi = False  # runs the gallery as a FastCGI responder
    tls_module = None  # the file of the module that speaks TLS, if any

    @classmethod
    def missing(cls):
        """What this server needs that the machine or the build lacks."""
        lacking = [p for p in cls.programs if find_program(p) is None]
        if cls.fastcgi and fastcgi_missing():
            lacking.append(fastcgi_missing())
        return lacking

    @classmethod
    def tls_missing(cls):
        """What this server needs to speak TLS itself that the machine
        lacks, beyond what missing() names."""
        lacking = [] if find_program("openssl") else ["openssl"]
        if cls.tls_module and not os.path.exists(cls.tls_module):
            lacking.append(cls.tls_module)
        return lacking

    def __init__(self, site, address="127.0.0.1", https=None):
        if https not in (None, "proxy", "tls"):
            raise ValueError(f"https={https!r}")
        self.site = site
        self.address = address
        self.https = https
        self.port = None
        self.processes = []
        # Processes started for the server that are not our children (they
        # left their parent), stopped by their process id.
        self.detached = []
        # The server's configuration, logs and sockets.
        # A server told of TLS may run beside the plain one of the site.
        self.dir = os.path.join(site.server_dir, f"{self.name}-{address}"
                                + (f"-https-{https}" if https else ""))
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        user = server_user()
        if user:
            entry = pwd.getpwnam(user)
            os.chown(self.dir, entry.pw_uid, entry.pw_gid)

    @property
    def host(self):
        # What the tests send as Host, whichever loopback address the server
        # listens on: a second server on 127.0.0.2 and the same port then
        # gets the very same request and builds the very same links.
        return f"127.0.0.1:{self.port}"

    @property
    def tls(self):
        """Whether a client speaks TLS to this server."""
        return self.https == "tls"

    def url(self, path):
        return f"{'https' if self.tls else 'http'}://{self.host}{path}"

    def certificate(self):
        """A certificate and key for this server, made in its folder."""
        return make_certificate(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def values(self):
        """The snippet placeholders: the site's paths, and the sockets and
        user of this server."""
        values = self.site.values()
        values.update({
            "FCGIWRAP_SOCKET": self.path("fcgiwrap.sock"),
            "FASTCGI_SOCKET": self.path("gallery-fastcgi.sock"),
            "FASTCGI_PIDFILE": self.path("gallery-fastcgi.pid"),
            # spawn-fcgi ignores the user options unless it runs as root.
            "FASTCGI_USER": server_user() or getpass.getuser(),
            "LIGHTTPD_FASTCGI_SOCKET": self.path("gallery-fastcgi.sock"),
        })
        return values

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def start(self, port=None):
        """Starts the server on `port`, or on a free port. A port found free
        can be taken by someone else before the server binds it; another
        port is tried then."""
        last_error = None
        for _ in range(1 if port else 3):
            self.port = port or free_port(self.address)
            try:
                self._launch()
                self._wait_until_listening()
                return self
            except RuntimeError as e:
                last_error = e
                self.stop()
        raise last_error

    def stop(self):
        if not self.fastcgi:
            self._wait_for_cgi_programs()
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            # What the server started in its group (CGI programs, FastCGI
            # processes) can take longer to end than the server itself.
            end_process_group(process.pid)
        self.processes = []
        for process in self.detached:
            process.stop()
        self.detached = []

    def _wait_for_cgi_programs(self, limit_seconds=10):
        """Lets the CGI programs of the last requests end by themselves
        before the server's process group is signalled: a program of the
        sanitizer build still checking for leaks as it exits would be cut
        off by the signal, and the leak checker reports that as a failure
        of its own."""
        groups = {process.pid for process in self.processes}

        def ours():
            found = []
            for pid in self.site.running_programs():
                try:
                    if os.getpgid(pid) in groups:
                        found.append(pid)
                except OSError:
                    pass  # ended meanwhile
            return found

        deadline = time.monotonic() + limit_seconds
        while ours() and time.monotonic() < deadline:
            time.sleep(0.02)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, argv, log_name):
        log = open(self.path(log_name), "ab")
        # A process group of its own, so that stop() reaches the server's
        # children too (workers, the CGI daemon).
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT,
                                   start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def _wait_until_listening(self):
        deadline = time.monotonic() + STARTUP_LIMIT_SECONDS
        while time.monotonic() < deadline:
            for process in self.processes:
                if process.poll() is not None:
                    raise RuntimeError(f"{self.name} ended at start-up:\n"
                                       + self.logs())
            try:
                with socket.create_connection((self.address, self.port), 1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"{self.name} did not listen:\n" + self.logs())

    def logs(self):
        text = []
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".log"):
                with open(self.path(name), errors="replace") as f:
                    text.append(f"--- {name}\n{f.read()}")
        return "\n".join(text)


class Lighttpd(Server):
    """lighttpd running the gallery as a CGI program (mod_cgi)."""

    name = "lighttpd"
    programs = ("lighttpd",)
    snippet_name = "lighttpd-gallery.conf"
    tls_module = "/usr/lib/lighttpd/mod_openssl.so"

    def _https_config(self):
        if self.https == "proxy":
            return ('server.modules += ( "mod_setenv" )\n'
                    'setenv.add-environment = ( "HTTPS" => "on" )\n')
        if self.https == "tls":
            cert, key = self.certificate()
            return ('server.modules += ( "mod_openssl" )\n'
                    'ssl.engine = "enable"\n'
                    f'ssl.pemfile = "{cert}"\n'
                    f'ssl.privkey = "{key}"\n')
        return ""

    def _more_config(self):
        """The lines between the server's own settings and the gallery's
        snippet: those that tell of TLS, and whatever a subclass adds."""
        return self._https_config()

    def _gallery_config(self):
        """The part of the configuration that runs the gallery: the
        snippet."""
        return snippet(self.snippet_name, self.values())

    def _launch(self):
        user = server_user()
        include = self.write("gallery.conf", self._gallery_config())
        config = f"""\
server.modules = ( "mod_indexfile", "mod_access", "mod_alias", "mod_redirect" )
server.document-root = "{self.site.docroot}"
server.bind = "{self.address}"
server.port = {self.port}
server.pid-file = "{self.path('lighttpd.pid')}"
server.errorlog = "{self.path('error.log')}"
{f'server.username = "{user}"' if user else ''}
{f'server.groupname = "{user}"' if user else ''}
mimetype.assign = ( ".jpg" => "image/jpeg", ".gif" => "image/gif",
                    ".html" => "text/html" )
{self._more_config()}include "{include}"
"""
        conf = self.write("lighttpd.conf", config)
        self._spawn([find_program("lighttpd"), "-D", "-f", conf], "stdout.log")


class LighttpdFastCgi(Lighttpd):
    """lighttpd with mod_fastcgi, which starts the gallery's FastCGI
    processes itself (bin-path) and keeps them running."""

    name = "lighttpd-fastcgi"
    fastcgi = True
    snippet_name = "lighttpd-gallery-fastcgi.conf"


class Apache(Server):
    """Apache httpd as Debian ships it: the event MPM with mod_cgid."""

    name = "apache"
    programs = ("apache2",)
    snippet_name = "apache-gallery.conf"
    mpm = "event"
    cgi_module = ("cgid_module", "mod_cgid.so")
    modules_dir = "/usr/lib/apache2/modules"
    tls_module = modules_dir + "/mod_ssl.so"

    def _https_config(self):
        if self.https == "proxy":
            return [f"LoadModule env_module {self.modules_dir}/mod_env.so",
                    "SetEnv HTTPS on"]
        if self.https == "tls":
            cert, key = self.certificate()
            # ServerTokens OS: the Server field without mod_ssl's
            # "OpenSSL/x.y.z", as it is on the plain server.
            return [f"LoadModule ssl_module {self.tls_module}",
                    "ServerTokens OS",
                    "SSLEngine on",
                    f"SSLCertificateFile \"{cert}\"",
                    f"SSLCertificateKeyFile \"{key}\""]
        return []

    @classmethod
    def missing(cls):
        lacking = super().missing()
        for _, so in cls.gallery_modules():
            if not os.path.exists(os.path.join(cls.modules_dir, so)):
                lacking.append(os.path.join(cls.modules_dir, so))
        return lacking

    @classmethod
    def gallery_modules(cls):
        """The modules the gallery's snippet needs: (name, file)."""
        return [cls.cgi_module]

    def _more_config(self):
        """Lines of the server's own that a way of running the gallery
        needs beside its snippet."""
        return []

    def _launch(self):
        user = server_user()
        self.write("gallery.conf", snippet(self.snippet_name, self.values()))
        modules = [
            (f"mpm_{self.mpm}_module", f"mod_mpm_{self.mpm}.so"),
            ("authz_core_module", "mod_authz_core.so"),
            ("alias_module", "mod_alias.so"),
            ("mime_module", "mod_mime.so"),
        ] + self.gallery_modules()
        lines = [f"LoadModule {m} {self.modules_dir}/{so}" for m, so in modules]
        lines += [
            f"ServerRoot \"{self.dir}\"",
            f"Listen {self.address}:{self.port}",
            "ServerName 127.0.0.1",
            f"PidFile \"{self.path('httpd.pid')}\"",
            f"DefaultRuntimeDir \"{self.dir}\"",
            f"ErrorLog \"{self.path('error.log')}\"",
            "LogLevel info",
            f"DocumentRoot \"{self.site.docroot}\"",
            "<Directory />",
            "    AllowOverride None",
            "    Require all denied",
            "</Directory>",
            "TypesConfig /dev/null",
            "AddType image/jpeg .jpg",
            "AddType image/gif .gif",
            "AddType text/html .html",
        ]
        if ("cgid_module", "mod_cgid.so") in modules:
            lines.append(f"ScriptSock \"{self.path('cgid.sock')}\"")
        if user:
            lines += [f"User {user}", f"Group {user}"]
        lines += self._https_config()
        lines += self._more_config()
        lines.append(f"Include \"{self.path('gallery.conf')}\"")
        conf = self.write("httpd.conf", "\n".join(lines) + "\n")
        self._spawn([find_program("apache2"), "-f", conf, "-DFOREGROUND"],
                    "stdout.log")


class ApachePreforkCgi(Apache):
    """Apache httpd with the prefork MPM and the classic mod_cgi."""

    name = "apache-prefork"
    mpm = "prefork"
    cgi_module = ("cgi_module", "mod_cgi.so")


class NginxFcgiwrap(Server):
    """nginx passing requests to fcgiwrap, which runs the gallery as a CGI
    program."""

    name = "nginx"
    programs = ("nginx", "fcgiwrap")
    snippet_name = "nginx-gallery.conf"

    def _launch(self):
        user = server_user()
        values = self.values()
        gallery = snippet(self.snippet_name, values)
        tls = ""
        if self.https == "proxy":
            # In the gallery's location: a location that sets any
            # fastcgi_param takes none from the server block.
            pass_line = "    fastcgi_pass "
            if gallery.count(pass_line) != 1:
                raise RuntimeError(f"no one fastcgi_pass in {self.snippet_name}")
            gallery = gallery.replace(pass_line, "    fastcgi_param HTTPS on;\n" + pass_line)
        elif self.https == "tls":
            cert, key = self.certificate()
            tls = f" ssl;\n        ssl_certificate {cert};\n        ssl_certificate_key {key}"
        self.write("gallery.conf", gallery)
        config = nginx_head(self, user, 64, "    access_log off;\n") + f"""\
    types {{ image/jpeg jpg; image/gif gif; text/html html; }}
    default_type application/octet-stream;
    server {{
        listen {self.address}:{self.port}{tls};
        server_name 127.0.0.1;
        root {self.site.docroot};
        include gallery.conf;
    }}
}}
"""
        conf = self.write("nginx.conf", config)
        self._start_backend(values)
        self._spawn([find_program("nginx"), "-c", conf, "-p", self.dir],
                    "stdout.log")

    def _start_backend(self, values):
        user = server_user()
        # -f as Debian's fcgiwrap.service starts it: the program's standard
        # error goes to nginx, which writes it to its error log.
        wrap = [find_program("fcgiwrap"), "-f", "-c", "2", "-s",
                f"unix:{values['FCGIWRAP_SOCKET']}"]
        if user:
            # The server's workers, which run as that user, must be able to
            # connect to the socket fcgiwrap makes.
            wrap = ["setpriv", f"--reuid={user}", f"--regid={user}",
                    "--clear-groups"] + wrap
        self._spawn(wrap, "fcgiwrap.log")


class SpawnFcgiBackend:
    """The gallery's own FastCGI processes, which spawn-fcgi starts with the
    command in conf/ before the web server that connects to their socket;
    mixed into a Server."""

    def _start_backend(self, values):
        command = snippet("spawn-fcgi-gallery.sh", values)
        pid_file = values["FASTCGI_PIDFILE"]
        for stale in (pid_file, values["FASTCGI_SOCKET"]):
            if os.path.exists(stale):
                os.remove(stale)
        with open(self.path("spawn-fcgi.log"), "ab") as log:
            status = subprocess.run(["/bin/sh", "-c", command],
                                    stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT).returncode
        # spawn-fcgi forks the processes, writes their ids and leaves them
        # in sessions of their own.
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                self.detached += [DetachedProcess(int(pid)) for pid in f.read().split()]
        if status != 0:
            raise RuntimeError("spawn-fcgi failed:\n" + self.logs())


class NginxSpawnFcgi(SpawnFcgiBackend, NginxFcgiwrap):
    """nginx passing requests to the gallery's own FastCGI processes, which
    spawn-fcgi starts."""

    name = "nginx-fastcgi"
    programs = ("nginx", "spawn-fcgi")
    fastcgi = True
    snippet_name = "nginx-gallery-fastcgi.conf"


class ApacheProxyFcgi(SpawnFcgiBackend, Apache):
    """Apache httpd (event MPM) passing requests through mod_proxy_fcgi to
    the gallery's own FastCGI processes, which spawn-fcgi starts."""

    name = "apache-proxy-fcgi"
    programs = ("apache2", "spawn-fcgi")
    fastcgi = True
    snippet_name = "apache-gallery-proxy-fcgi.conf"

    @classmethod
    def gallery_modules(cls):
        return [("proxy_module", "mod_proxy.so"),
                ("proxy_fcgi_module", "mod_proxy_fcgi.so"),
                ("setenvif_module", "mod_setenvif.so")]

    def _launch(self):
        self._start_backend(self.values())
        super()._launch()


class ApacheFcgid(Apache):
    """Apache httpd (event MPM) with mod_fcgid, which starts the gallery's
    FastCGI processes itself and passes each one request at a time."""

    name = "apache-fcgid"
    fastcgi = True
    snippet_name = "apache-gallery-fcgid.conf"

    @classmethod
    def gallery_modules(cls):
        return [("fcgid_module", "mod_fcgid.so")]

    def _more_config(self):
        # Debian's fcgid.conf leaves these to the compiled-in places under
        # /var/lib/apache2/fcgid, which belong to the installed server.
        # ServerTokens OS as in Debian's security.conf: the Server field
        # without mod_fcgid's own word, as the CGI twin's.
        return [f"FcgidIPCDir \"{self.path('fcgid-sockets')}\"",
                f"FcgidProcessTableFile \"{self.path('fcgid-shm')}\"",
                "ServerTokens OS"]


class GalleryNode(LighttpdFastCgi):
    """One gallery node behind a caching proxy: lighttpd with mod_fastcgi
    and the node snippet, which takes the scheme from the proxy at
    `proxy_address` (and only from there)."""

    name = "lighttpd-node"

    def __init__(self, site, proxy_address="127.0.0.1", **kwargs):
        super().__init__(site, **kwargs)
        self.proxy_address = proxy_address

    def values(self):
        values = super().values()
        values["PROXY_ADDRESS"] = self.proxy_address
        return values

    def _https_config(self):
        return snippet("lighttpd-gallery-node.conf", self.values()) + super()._https_config()


class CachingProxy(Server):
    """nginx with proxy_cache in front of two gallery nodes, started before
    it: the proxy snippets, the cache's in the http block and the site's in
    a server block for plain HTTP and another that speaks TLS (on
    `tls_port`, with a certificate made for the occasion). Its access log
    (access_lines) tells for each request the nodes asked, their status
    codes and the cache's verdict."""

    name = "nginx-proxy"
    programs = ("nginx", "openssl")

    def __init__(self, site, nodes):
        if len(nodes) != 2:
            raise ValueError("the proxy snippet names two nodes")
        super().__init__(site)
        self.nodes = nodes
        self.tls_port = None

    def values(self):
        values = super().values()
        values["PROXY_CACHE_DIR"] = self.path("cache")
        for key, node in zip(("FIRST_NODE", "SECOND_NODE"), self.nodes):
            values[key] = f"{node.address}:{node.port}"
        return values

    def tls_url(self, path):
        return f"https://127.0.0.1:{self.tls_port}{path}"

    def _launch(self):
        user = server_user()
        values = self.values()
        self.write("proxy-cache.conf", snippet("nginx-proxy-cache.conf", values))
        self.write("proxy-site.conf", snippet("nginx-proxy-site.conf", values))
        if not os.path.exists(self.path("cert.pem")):
            self.certificate()
        self.tls_port = free_port(self.address)
        logging = f"""\
    log_format nodes '$request_method|$http_host|$request_uri|$upstream_addr|'
                     '$upstream_status|$upstream_cache_status';
    access_log {self.path('access.log')} nodes;
"""
        config = nginx_head(self, user, 256, logging) + f"""\
    include proxy-cache.conf;
    server {{
        listen {self.address}:{self.port};
        include proxy-site.conf;
    }}
    server {{
        listen {self.address}:{self.tls_port} ssl;
        ssl_certificate {self.path('cert.pem')};
        ssl_certificate_key {self.path('key.pem')};
        include proxy-site.conf;
    }}
}}
"""
        conf = self.write("nginx.conf", config)
        self._spawn([find_program("nginx"), "-c", conf, "-p", self.dir], "stdout.log")

    def access_lines(self):
        """The access log's lines so far, each a tuple of method, Host,
        request target, nodes asked (", " between two), their status codes
        (the same way) and the cache's verdict."""
        try:
            with open(self.path("access.log")) as f:
                return [tuple(line.split("|")) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []


SERVERS = {cls.name: cls for cls in (Lighttpd, LighttpdFastCgi, Apache, ApachePreforkCgi,
                                     ApacheProxyFcgi, ApacheFcgid,
                                     NginxFcgiwrap, NginxSpawnFcgi)}


def process_stat(pid):
    """The fields of /proc/PID/stat after the command name, or None when
    the process is gone: [0] the state ("Z" for a zombie), [1] the parent,
    [2] the process group, [11] to [14] the user and system clock ticks of
    its own and of the children it has waited for, [19] its start time
    (proc(5) numbers them from 3)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name in parentheses may hold spaces and parentheses.
    return stat[stat.rindex(")") + 2:].split()


def process_table():
    """{pid: process_stat(pid)} of every process now."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = process_stat(entry)
            if fields:
                table[int(entry)] = fields
    return table


def child_processes(pid):
    """(pid, state) of the processes whose parent is `pid`, zombies ("Z")
    included."""
    return [(child, fields[0]) for child, fields in process_table().items()
            if int(fields[1]) == pid]


def process_group_members(pgid):
    """The processes of group `pgid`, zombies aside."""
    return [member for member, fields in process_table().items()
            if fields[0] != "Z" and int(fields[2]) == pgid]


def end_process_group(pgid, grace_seconds=15):
    """Returns once no process of group `pgid` is left; those that do not
    end on SIGTERM within `grace_seconds` get SIGKILL."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not process_group_members(pgid):
            return
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + grace_seconds
        while process_group_members(pgid) and time.monotonic() < deadline:
            time.sleep(0.02)
    if process_group_members(pgid):
        raise RuntimeError(f"processes of group {pgid} do not end")


class DetachedProcess:
    """A process we started that is no longer our child, known by its id
    and its start time, so that a later process with a recycled id is
    never taken for it."""

    def __init__(self, pid):
        self.pid = pid
        self.start_time = self._start_time()

    def _start_time(self):
        fields = process_stat(self.pid)
        if not fields or fields[0] == "Z":
            return None  # ended, or only its parent's wait is missing
        return fields[19]

    def running(self):
        return self.start_time is not None and self._start_time() == self.start_time

    def stop(self, grace_seconds=15):
        """Asks it to end, ends it after `grace_seconds`, and returns once
        it has ended (init collects it)."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not self.running():
                return
            os.kill(self.pid, sig)
            deadline = time.monotonic() + grace_seconds
            while self.running() and time.monotonic() < deadline:
                time.sleep(0.02)
        if self.running():
            raise RuntimeError(f"process {self.pid} does not end")


def start_on_one_port(server, twin):
    """Starts `server` on a free port and `twin`, which listens on another
    loopback address, on the same port number: one request, Host field and
    all, then means the same to both."""
    last_error = None
    for _ in range(3):
        server.start()
        try:
            twin.start(server.port)
            return
        except RuntimeError as e:
            last_error = e
            server.stop()
    raise last_error


class Response:
    """What a server sent back, split into status line, header fields and
    body. A chunked body is decoded; `chunked` tells that it was."""

    def __init__(self, raw, method="GET"):
        self.raw = raw
        head, sep, rest = raw.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError(f"no end of header block in {raw[:200]!r}")
        lines = head.split(b"\r\n")
        self.status_line = lines[0].decode("latin-1")
        self.headers = []
        for line in lines[1:]:
            name, colon, value = line.decode("latin-1").partition(":")
            if not colon:
                raise ValueError(f"bad header line {line!r}")
            self.headers.append((name, value.strip(" \t")))
        self.chunked = any(n.lower() == "transfer-encoding" and v == "chunked"
                           for n, v in self.headers)
        self.body = dechunk(rest) if self.chunked and method != "HEAD" else rest

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        if len(values) != 1:
            raise KeyError(f"{name}: {values} in {self.headers}")
        return values[0]


def dechunk(data):
    body = b""
    while True:
        size_line, sep, data = data.partition(b"\r\n")
        if not sep:
            raise ValueError("chunked body cut short")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            return body
        body += data[:size]
        if data[size:size + 2] != b"\r\n":
            raise ValueError("chunk not followed by CR LF")
        data = data[size + 2:]


def request(port, target, method="GET", host=None, extra_headers=(),
            address="127.0.0.1", tls=False):
    """Sends one HTTP/1.1 request with Connection: close, the request target
    exactly as given (nothing is encoded or normalised on the way), and
    returns every byte the server answers. The Host is 127.0.0.1 and the
    port unless `host` is given, whichever loopback `address` is called.
    With `tls`, over TLS, taking whatever certificate the server shows."""
    host = host or f"127.0.0.1:{port}"
    lines = [f"{method} {target} HTTP/1.1", f"Host: {host}", "Connection: close"]
    lines += list(extra_headers)
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    connection = socket.create_connection((address, port), timeout=30)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = context.wrap_socket(connection)
    with connection as s:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    return Response(b"".join(chunks), method)
