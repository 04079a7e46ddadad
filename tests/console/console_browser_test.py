#!/usr/bin/env python3
"""The admin console in headless Chromium, used as an operator would: sign in
with a token, watch a node appear without reloading, remove it and see its
token refused, create a one-use ephemeral key and see it spent and its node
marked, follow the events, and
see a key note written as HTML shown as text with no script run. Saves a
screenshot of each view.

Usage: console_browser_test.py SERVER_BINARY SCREENSHOT_DIR
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

SERVER = sys.argv[1] if len(sys.argv) > 1 else ""
SHOTS = sys.argv[2] if len(sys.argv) > 2 else "console-screenshots"
JOIN_KEY = "console-test-network-key"
XSS_NOTE = '<img src=x onerror="window.__pwned=1">'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def public_key(n):
    # 32 bytes in canonical base64: the node's number in the last byte.
    import base64
    return base64.b64encode(bytes(31) + bytes([n])).decode()


def http(method, url, body=None, bearer=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method)
    if bearer:
        request.add_header("Authorization", "Bearer " + bearer)
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-console-")
        data = os.path.join(cls.dir, "data")
        subprocess.run([SERVER, "range", "set", "--data", data, "100.64.0.0/24"], check=True, capture_output=True)
        made = subprocess.run([SERVER, "admin", "token", "create", "--data", data, "--note", "browser test"],
                              check=True, capture_output=True, text=True)
        cls.token = made.stdout.strip()
        cls.http_port, cls.admin_port = free_port(), free_port()
        cls.server = subprocess.Popen(
            [SERVER, "serve", "--data", data, "--http", "127.0.0.1:%d" % cls.http_port, "--relay", "127.0.0.1:0",
             "--admin", "127.0.0.1:%d" % cls.admin_port, "--auth-key", JOIN_KEY],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        cls.base = "http://127.0.0.1:%d" % cls.admin_port
        deadline = time.time() + 15
        while True:
            try:
                urllib.request.urlopen(cls.base + "/admin/", timeout=1)
                break
            except OSError:
                if time.time() > deadline or cls.server.poll() is not None:
                    raise RuntimeError("the server did not start")
                time.sleep(0.1)

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(cls.dir, "browser"), "--window-size=1280,900"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                       options=options)
        os.makedirs(SHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.send_signal(signal.SIGINT)
        try:
            cls.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- helpers

    def find(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css)

    # The tables are drawn anew as the server's state changes, so an element
    # found a moment ago may be gone: waits, clicks and reads try again.
    def wait_for(self, condition, timeout=10, message=""):
        return WebDriverWait(self.browser, timeout, poll_frequency=0.1,
                             ignored_exceptions=(StaleElementReferenceException,)).until(condition, message)

    def click(self, css):
        self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, css).click() or True, message="cannot click " + css)

    def text_of(self, css):
        return self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, css).text or " ", message="no " + css)

    def shot(self, name):
        self.browser.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def register(self, key, n, hostname):
        status, body = http("POST", "http://127.0.0.1:%d/v1/register" % self.http_port,
                            {"authKey": key, "publicKey": public_key(n), "hostname": hostname})
        return status, (json.loads(body) if status == 200 else body)

    def tab(self, name):
        self.find("#tab-" + name).click()
        self.wait_for(ec.visibility_of_element_located((By.ID, "view-" + name)))

    def node_row(self, node_id):
        return "#nodes-body tr[data-node='%s']" % node_id

    def sign_in(self, token):
        field = self.find("#token-input")
        field.clear()
        field.send_keys(token, Keys.ENTER)

    # ---- the operator's path, in order

    def test_the_console_as_an_operator_uses_it(self):
        b = self.browser
        b.get(self.base + "/admin/")
        self.wait_for(ec.visibility_of_element_located((By.ID, "sign-in")))
        self.shot("01-sign-in")

        # A wrong token is refused and nothing of the console shows.
        self.sign_in("ta-" + "0" * 64)
        self.wait_for(lambda d: self.find("#sign-in-error").text != "", message="no refusal shown")
        self.assertEqual(self.find("#sign-in-error").text, "That token was refused.")
        self.assertFalse(self.find("#app").is_displayed())

        # Signed in, the token lives in the tab's session storage, not in a cookie.
        self.sign_in(self.token)
        self.wait_for(lambda d: "nodes online" in self.find("#cards").text.lower(), message="no overview")
        self.assertEqual(b.execute_script("return sessionStorage.getItem('tarnwick-admin-token')"), self.token)
        self.assertEqual(b.get_cookies(), [])

        # A node that registers now appears in the table without a reload.
        self.tab("nodes")
        marker = b.execute_script("return window.__notReloaded = 1")
        status, laptop = self.register(JOIN_KEY, 1, "laptop")
        self.assertEqual(status, 200)
        for n, name in ((2, "build-server"), (3, "phone")):
            self.assertEqual(self.register(JOIN_KEY, n, name)[0], 200)
        self.wait_for(ec.presence_of_element_located((By.CSS_SELECTOR, self.node_row(laptop["nodeId"]))),
                      message="the new node did not appear")
        self.assertEqual(b.execute_script("return window.__notReloaded"), marker)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#nodes-body tr")) == 3)
        row = self.text_of(self.node_row(laptop["nodeId"]))
        self.assertIn("100.64.0.1", row)
        self.assertIn("online", row)
        self.shot("02-nodes")

        # Search narrows the table; sorting by address turns it around.
        self.find("#node-search").send_keys("build")
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#nodes-body tr")) == 1)
        self.find("#node-search").clear()
        self.find("#node-search").send_keys(Keys.BACKSPACE)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#nodes-body tr")) == 3)
        address_header = self.find("#nodes-table button[data-sort=address]")
        address_header.click()
        address_header.click()
        first = self.text_of("#nodes-body tr td:nth-child(2)")
        self.assertEqual(first, "100.64.0.3")

        # Removing asks first; once removed, the node's token is refused.
        self.click(self.node_row(laptop["nodeId"]) + " button")
        dialog = self.wait_for(ec.visibility_of_element_located((By.ID, "confirm-dialog")))
        self.assertIn("laptop", dialog.text)
        self.shot("03-remove-confirm")
        self.find("#confirm-ok").click()
        self.wait_for(ec.invisibility_of_element_located((By.CSS_SELECTOR, self.node_row(laptop["nodeId"]))),
                      message="the removed node stayed")
        status, _ = http("GET", "http://127.0.0.1:%d/v1/netmap?node=%s" % (self.http_port, laptop["nodeId"]),
                         bearer=laptop["token"])
        self.assertEqual(status, 401)

        # A one-use key with a note written as HTML: the secret is shown once,
        # the note as text.
        self.tab("keys")
        self.find("#new-key").click()
        self.wait_for(ec.visibility_of_element_located((By.ID, "key-dialog")))
        self.find("#key-note").send_keys(XSS_NOTE)
        self.find("#key-ephemeral").click()
        self.find("#key-create").click()
        secret_field = self.wait_for(ec.visibility_of_element_located((By.ID, "key-secret")))
        secret = secret_field.get_attribute("value")
        self.assertRegex(secret, r"^tk-[0-9a-f]{64}$")
        self.find("#copy-secret").click()
        self.wait_for(lambda d: self.find("#copied").text != "", message="no copy confirmation")
        self.shot("04-key-secret")
        self.find("#key-cancel").click()
        self.assertEqual(self.find("#key-secret").get_attribute("value"), "")

        status, tablet = self.register(secret, 4, "tablet")
        self.assertEqual(status, 200)
        self.wait_for(lambda d: "spent" in self.find("#keys-body").text, message="the key did not show as spent")
        self.assertEqual(self.text_of("#keys-body td.note"), XSS_NOTE)
        self.assertEqual(b.find_elements(By.CSS_SELECTOR, "#keys-body img"), [])
        self.assertIsNone(b.execute_script("return window.__pwned"))
        self.shot("05-keys")

        # The events show what happened, live.
        self.tab("events")
        self.wait_for(lambda d: "Key spent" in self.find("#events-list").text, message="no key.spent event")
        events = self.find("#events-list").text
        for seen in ("Node joined", "Node removed", "Key created", "Key spent", tablet["nodeId"]):
            self.assertIn(seen, events)
        self.wait_for(lambda d: self.find("#live-text").text == "Live")
        self.shot("06-events")

        # The node the ephemeral key admitted carries the mark.
        self.tab("nodes")
        self.wait_for(lambda d: "ephemeral" in self.find(self.node_row(tablet["nodeId"])).text,
                      message="no ephemeral mark")
        self.assertNotIn("ephemeral", self.text_of("#nodes-body tr:not([data-node='%s'])" % tablet["nodeId"]))
        self.tab("events")

        # The tabs answer the keyboard.
        self.find("#tab-events").send_keys(Keys.ARROW_LEFT)
        self.wait_for(lambda d: self.find("#tab-keys").get_attribute("aria-selected") == "true")
        self.assertEqual(b.switch_to.active_element.get_attribute("id"), "tab-keys")
        b.switch_to.active_element.send_keys(Keys.HOME)
        self.wait_for(ec.visibility_of_element_located((By.ID, "view-overview")))
        self.wait_for(lambda d: "2 / 3" in self.find("#cards").text or "3 / 3" in self.find("#cards").text)
        self.shot("07-overview")

        # On a phone's screen.
        b.set_window_size(390, 844)
        time.sleep(0.3)
        self.shot("08-overview-phone")
        self.tab("nodes")
        self.shot("09-nodes-phone")
        b.set_window_size(1280, 900)

        # The page loaded nothing from elsewhere and broke no policy.
        problems = [entry["message"] for entry in b.get_log("browser")
                    if "Content Security Policy" in entry["message"] or entry["level"] == "SEVERE"
                    and "favicon" not in entry["message"] and "/admin/api/" not in entry["message"]]
        self.assertEqual(problems, [])

        # A token revoked while signed in sends the console back to the sign-in.
        listed = subprocess.run([SERVER, "admin", "token", "list", "--data", os.path.join(self.dir, "data"), "--json"],
                                check=True, capture_output=True, text=True)
        token_id = json.loads(listed.stdout)[0]["id"]
        subprocess.run([SERVER, "admin", "token", "revoke", "--data", os.path.join(self.dir, "data"), token_id],
                       check=True, capture_output=True)
        self.wait_for(ec.visibility_of_element_located((By.ID, "sign-in")), timeout=20,
                      message="a revoked token kept the console open")
        self.assertIsNone(b.execute_script("return sessionStorage.getItem('tarnwick-admin-token')"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
