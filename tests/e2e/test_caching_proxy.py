"""Two gallery nodes behind a caching proxy, as a site runs when one machine
is not enough.

Each node is lighttpd with the gallery as a FastCGI responder and an
installation of its own (program, settings and templates, the second a
copy of the first, times and all, as a synced install is); both serve one
picture folder, as from shared storage. In front of them is nginx with
proxy_cache, on the snippets of conf/ that docs/caching.md shows, listening for
plain HTTP and for TLS. The settings have CacheSeconds=3.

What a visitor gets through the proxy must be what a node itself answers
the same request with (Host and scheme as the proxy forwards them), headers
aside: the cache changes when a node is asked, never what is answered. The
proxy's access log tells which node was asked, what it answered (200, or
304 to a revalidation) and the cache's verdict (MISS, HIT, EXPIRED,
REVALIDATED), which it also sends as X-Cache-Status.

Every test asks with a Host of its own, so that it starts with nothing of
its pages in the cache. A page whose sources changed less than 2 s ago is
sent with no-cache and no validators; the tests wait that long after
changing a file before they expect a page to be kept.
"""

import itertools
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

SCRIPT = servers.SCRIPT_URL
CACHE_SECONDS = 3
# nginx counts whole seconds: a page kept for N seconds may be served for
# up to N + 1.
EXPIRED_AFTER = CACHE_SECONDS + 1.1
# Sources younger than this give pages that no cache may keep.
SETTLED_AFTER = 2.1
CAPTIONS = {"beach.html": b"A grey <b>beach</b> at low tide",
            "sea view.html": b"Looking west & out to sea"}

# What the tests ask for: the gallery's pages and the static files beside
# them.
LIST_PAGES = [f"{SCRIPT}/list", f"{SCRIPT}/page?p=2", f"{SCRIPT}/LIST?p=2"]
PICTURE_PAGES = [f"{SCRIPT}/beach.gif?p=1", f"{SCRIPT}/sea%20view.jpg?p=2",
                 f"{SCRIPT}/nothere.jpg"]
STATIC_FILES = {"/pictures/aurora.jpg": "aurora.jpg",
                "/pictures/sea%20view.jpg": "sea view.jpg",
                "/pictures/thumbnails/beach.gif": "thumbnails/beach.gif"}


def node_settings(pictures):
    return servers.site_settings(pictures, CacheSeconds=str(CACHE_SECONDS))


def cache_control(response):
    """The Cache-Control values of `response`, in order (none, or one)."""
    return [value for name, value in response.headers if name.lower() == "cache-control"]


class NodeSite(servers.Site):
    """One node's installation beside the picture folder all nodes share.
    With `like`, a copy of that node's installation, times kept."""

    def __init__(self, shared_pictures, like=None):
        super().__init__(settings=node_settings(shared_pictures))
        shutil.rmtree(self.pictures_dir)
        self.pictures_dir = shared_pictures
        if like:
            for name in ("gallery.cgi", "gallery.ini", "listtemplate.html",
                         "picturetemplate.html"):
                shutil.copy2(os.path.join(like.gallery_dir, name), self.gallery_dir)


class CachingProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = servers.CachingProxy.missing() + servers.GalleryNode.missing()
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(sorted(set(missing))))
        cls.shared = tempfile.mkdtemp(prefix="gallery-e2e-shared-")
        cls.pictures = os.path.join(cls.shared, "pictures")
        shutil.copytree(servers.TEST_PICTURES, cls.pictures)
        for name, text in CAPTIONS.items():
            with open(os.path.join(cls.pictures, name), "wb") as f:
                f.write(text)
        for folder, _, _ in os.walk(cls.shared):
            os.chmod(folder, 0o755)
        cls.sites, cls.nodes, cls.proxy = [], [], None
        try:
            first = NodeSite(cls.pictures)
            cls.sites = [first, NodeSite(cls.pictures, like=first)]
            for site in cls.sites:
                cls.nodes.append(servers.GalleryNode(site).start())
            cls.proxy = servers.CachingProxy(cls.sites[0], cls.nodes).start()
        except BaseException:
            cls._stop_all()
            raise
        cls.last_change = time.monotonic()
        cls.hosts = itertools.count(1)

    @classmethod
    def _stop_all(cls):
        if cls.proxy:
            cls.proxy.stop()
        for node in cls.nodes:
            node.stop()
        left = [pid for site in cls.sites for pid in site.running_programs()]
        for site in cls.sites:
            site.remove()
        shutil.rmtree(cls.shared, ignore_errors=True)
        return left

    @classmethod
    def tearDownClass(cls):
        left = cls._stop_all()
        if left:
            raise AssertionError(f"gallery processes left running: {left}")

    def setUp(self):
        # A change by an earlier test leaves pages that nothing may keep
        # for 2 s.
        self.wait_until(self.last_change + SETTLED_AFTER)
        self.host = f"t{next(self.hosts)}.gallery.test"

    # --- asking --------------------------------------------------------------

    @staticmethod
    def wait_until(moment):
        time.sleep(max(0.0, moment - time.monotonic()))

    def changed(self):
        type(self).last_change = time.monotonic()

    def through_proxy(self, target, method="GET", scheme="http", headers=()):
        """The proxy's answer and its access log line: nodes asked, their
        status codes, the cache's verdict."""
        before = len(self.proxy.access_lines())
        port = self.proxy.tls_port if scheme == "https" else self.proxy.port
        response = servers.request(port, target, method, host=self.host,
                                   extra_headers=headers, tls=scheme == "https")
        # nginx logs a request once its answer is out.
        deadline = time.monotonic() + 10
        while len(self.proxy.access_lines()) <= before and time.monotonic() < deadline:
            time.sleep(0.01)
        lines = self.proxy.access_lines()[before:]
        self.assertEqual(len(lines), 1, lines)
        method_logged, host, uri, nodes, statuses, verdict = lines[0]
        self.assertEqual((method_logged, host, uri), (method, self.host, target))
        self.assertEqual(response.header("X-Cache-Status"), verdict)
        return response, nodes.split(", "), statuses.split(", "), verdict

    def from_node(self, node, target, method="GET", scheme="http", headers=()):
        """What `node` itself answers, asked as the proxy asks it."""
        return servers.request(node.port, target, method, host=self.host,
                               extra_headers=[f"X-Forwarded-Proto: {scheme}", *headers])

    def node_at(self, address):
        return next(node for node in self.nodes if f"{node.address}:{node.port}" == address)

    def assert_answers_as_the_nodes(self, response, target, scheme="http", headers=(),
                                    nodes=None):
        """Status and body as each running node (or each of `nodes`) gives
        them, and the gallery's Cache-Control passed on as it is."""
        for node in nodes or self.nodes:
            own = self.from_node(node, target, scheme=scheme, headers=headers)
            with self.subTest(node=node.port):
                self.assertEqual(response.status_line, own.status_line)
                self.assertEqual(response.body, own.body)
                self.assertEqual(response.header("Content-Type"), own.header("Content-Type"))
                if target.startswith(SCRIPT):
                    self.assertEqual(cache_control(response), cache_control(own))

    def origin(self, scheme):
        return f"{scheme}://{self.host}".encode()

    # --- the pages through the cache ------------------------------------------

    def test_every_answer_through_the_cache_is_the_nodes_own(self):
        # Plain HTTP first, then TLS on the same host: the pages of one
        # scheme must never reach visitors of the other.
        for scheme, other in (("http", "https"), ("https", "http")):
            for target in LIST_PAGES + PICTURE_PAGES + list(STATIC_FILES):
                with self.subTest(scheme=scheme, target=target):
                    first, _, statuses, verdict = self.through_proxy(target, scheme=scheme)
                    asked_at = time.monotonic()
                    self.assertEqual((statuses, verdict), (["200"], "MISS"))
                    self.assert_answers_as_the_nodes(first, target, scheme)
                    if target in STATIC_FILES:
                        path = os.path.join(self.pictures, STATIC_FILES[target])
                        with open(path, "rb") as f:
                            self.assertEqual(first.body, f.read())
                    else:
                        self.assertEqual(first.header("Cache-Control"),
                                         f"public, max-age={CACHE_SECONDS}")
                        self.assertIn(self.origin(scheme) + b"/", first.body)
                        self.assertNotIn(self.origin(other), first.body)
                    again, nodes, _, verdict = self.through_proxy(target, scheme=scheme)
                    self.assertEqual(again.body, first.body)
                    self.assertEqual(again.header("ETag"), first.header("ETag"))
                    if time.monotonic() - asked_at < CACHE_SECONDS:
                        self.assertEqual((nodes, verdict), (["-"], "HIT"))

    def test_head_answers_as_get_without_the_body(self):
        # A HEAD fills the cache with the whole page (nginx asks the node
        # with GET); the GET after it gets that page from the cache.
        for target in (f"{SCRIPT}/page?p=2", f"{SCRIPT}/beach.gif?p=1",
                       "/pictures/aurora.jpg"):
            with self.subTest(target=target):
                head, _, statuses, verdict = self.through_proxy(target, "HEAD")
                asked_at = time.monotonic()
                self.assertEqual((head.status_line, head.body), ("HTTP/1.1 200 OK", b""))
                self.assertEqual((statuses, verdict), (["200"], "MISS"))
                get, _, _, verdict = self.through_proxy(target)
                self.assert_answers_as_the_nodes(get, target)
                self.assertEqual(get.header("ETag"), head.header("ETag"))
                head_again, _, _, _ = self.through_proxy(target, "HEAD")
                self.assertEqual(head_again.body, b"")
                self.assertEqual(head_again.header("Content-Length"), str(len(get.body)))
                if time.monotonic() - asked_at < CACHE_SECONDS:
                    self.assertEqual(verdict, "HIT")

    def test_a_picture_added_appears_once_the_page_expires_and_the_rest_is_revalidated(self):
        list_page = f"{SCRIPT}/list"
        # Pages the new picture does not change: pictures with a caption (a
        # page that looks for a missing caption depends on the folder that
        # would hold it). The cache asks the nodes in turn, so an expired
        # page is mostly revalidated at the other node than the one it came
        # from.
        unchanged = [f"{SCRIPT}/beach.gif?p=1", f"{SCRIPT}/sea%20view.jpg?p=2"]
        before, filled_by = {}, {}
        for target in [list_page] + unchanged:
            before[target], filled_by[target], _, verdict = self.through_proxy(target)
            self.assertEqual(verdict, "MISS")
        kept_until = time.monotonic() + EXPIRED_AFTER
        added = os.path.join(self.pictures, "aaa.jpg")
        shutil.copy(os.path.join(self.pictures, "aurora.jpg"), added)
        self.changed()
        self.addCleanup(self.changed)
        self.addCleanup(os.remove, added)
        self.assertNotIn(b">aaa.jpg</a>", before[list_page].body)

        self.wait_until(kept_until)
        # The list shows the picture: the node answered the revalidation
        # with the new page.
        response, _, statuses, verdict = self.through_proxy(list_page)
        self.assertIn(b">aaa.jpg</a>", response.body)
        self.assertEqual((statuses, verdict), (["200"], "EXPIRED"))
        self.assert_answers_as_the_nodes(response, list_page)
        # The other pages are as before: the node said so with 304, and the
        # cache keeps its copy for another CacheSeconds.
        for target in unchanged:
            with self.subTest(target=target):
                response, nodes, statuses, verdict = self.through_proxy(target)
                self.assertEqual((statuses, verdict), (["304"], "REVALIDATED"),
                                 f"kept from node {filled_by[target]}, asked again at {nodes}")
                self.assertEqual(response.body, before[target].body)
                self.assert_answers_as_the_nodes(response, target)

    def test_the_nodes_answer_each_others_validators_with_not_modified(self):
        # The cache keeps a page from one node and revalidates it at
        # whichever node is next: for the same bytes, every node must give
        # the validators any other node gave.
        first, second = self.nodes
        for target in [f"{SCRIPT}/list", f"{SCRIPT}/beach.gif?p=1", f"{SCRIPT}/nothere.jpg",
                       "/pictures/aurora.jpg"]:
            for node, other in ((first, second), (second, first)):
                with self.subTest(target=target, validators_of=node.port):
                    own = self.from_node(node, target)
                    self.assertEqual(own.body, self.from_node(other, target).body)
                    # As nginx revalidates: both validators of the kept copy.
                    validators = [f"If-None-Match: {own.header('ETag')}",
                                  f"If-Modified-Since: {own.header('Last-Modified')}"]
                    answer = self.from_node(other, target, headers=validators)
                    self.assertEqual(answer.status_line, "HTTP/1.1 304 Not Modified",
                                     f"{own.header('ETag')} of one node, "
                                     f"{answer.headers} of the other")

    # --- a node down -----------------------------------------------------------

    def test_with_one_node_stopped_every_request_succeeds(self):
        first, second = self.nodes
        port = second.port
        second.stop()
        self.addCleanup(second.start, port)
        stopped = f"{second.address}:{port}"
        running = f"{first.address}:{first.port}"
        tried_the_stopped_node = False
        kept = {}
        for target in LIST_PAGES + PICTURE_PAGES + list(STATIC_FILES):
            for method in ("HEAD", "GET"):
                with self.subTest(target=target, method=method):
                    response, nodes, statuses, verdict = self.through_proxy(target, method)
                    self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
                    if method == "GET":
                        self.assert_answers_as_the_nodes(response, target, nodes=[first])
                        kept[target] = response
                    if nodes != ["-"]:
                        # A node that refuses the connection is skipped.
                        self.assertEqual(nodes[-1], running)
                        self.assertEqual(statuses[-1], "200")
                        tried_the_stopped_node |= nodes == [stopped, running]
        # Every request the stopped node could take was passed on to the
        # other node, not just lucky in the turn.
        self.assertTrue(tried_the_stopped_node, self.proxy.access_lines())

        # Expired pages are revalidated at the running node.
        self.wait_until(time.monotonic() + EXPIRED_AFTER)
        for target in LIST_PAGES + PICTURE_PAGES:
            with self.subTest(revalidated=target):
                response, nodes, statuses, verdict = self.through_proxy(target)
                self.assertEqual((nodes[-1], statuses[-1], verdict),
                                 (running, "304", "REVALIDATED"))
                self.assertEqual(response.body, kept[target].body)

    # --- what no cache may keep ---------------------------------------------------

    def test_a_page_built_from_a_clients_own_headers_is_not_kept(self):
        # Path and query from the request's header fields: the answer is
        # that client's alone, and the next client gets the page the target
        # itself names.
        cases = [(SCRIPT, "Path-Info: /beach.gif"),
                 (f"{SCRIPT}/page", "Query-String: p=2")]
        for target, header in cases:
            with self.subTest(target=target, header=header):
                own, _, statuses, verdict = self.through_proxy(target, headers=[header])
                self.assertEqual((statuses, verdict), (["200"], "MISS"))
                self.assertEqual(own.header("Cache-Control"), "private, no-store")
                self.assert_answers_as_the_nodes(own, target, headers=[header])
                plain, _, statuses, verdict = self.through_proxy(target)
                self.assertEqual((statuses, verdict), (["200"], "MISS"))
                self.assert_answers_as_the_nodes(plain, target)
                self.assertNotEqual(plain.body, own.body)

    def test_error_pages_are_never_kept(self):
        # Without its settings file a node cannot know CacheSeconds; its
        # error page says nothing of caching, and the proxy keeps only what
        # a node allows.
        cases = [("picturetemplate.html", f"{SCRIPT}/beach.gif?p=1", ["no-store"]),
                 ("gallery.ini", f"{SCRIPT}/page?p=2", [])]
        for name, target, expected in cases:
            with self.subTest(missing=name):
                paths = [os.path.join(site.gallery_dir, name) for site in self.sites]
                for path in paths:
                    os.rename(path, path + ".away")
                try:
                    for _ in range(2):
                        response, nodes, statuses, verdict = self.through_proxy(target)
                        self.assertEqual((statuses, verdict), (["500"], "MISS"))
                        self.assertEqual(cache_control(response), expected)
                        # The page names the node's own file.
                        self.assert_answers_as_the_nodes(response, target,
                                                         nodes=[self.node_at(nodes[0])])
                finally:
                    for path in paths:
                        os.rename(path + ".away", path)
                    self.changed()
                response, _, statuses, verdict = self.through_proxy(target)
                self.assertEqual((response.status_line, statuses, verdict),
                                 ("HTTP/1.1 200 OK", ["200"], "MISS"))
                self.assert_answers_as_the_nodes(response, target)


if __name__ == "__main__":
    unittest.main()
