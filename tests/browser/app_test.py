#!/usr/bin/python3
"""The devservice's web page in headless Chromium, as a person uses it.

Starts tallowmere-devservice and tallowmere-agent -mock, then in the browser:
sees the device and its heartbeat arrive without a reload, binds another with
the code in the page's address (?code=, as the launcher's QR code carries it)
and it with the claim code the agent printed, sends it a recheck and sees the
result; tries a wrong, a used and an expired code; checks that a device name
made of markup is shown as text and that a device whose heartbeat holds values of unexpected
types does not blank the others; checks that a page on another loopback port
cannot queue a command or claim a device; and checks that a page on another
name that resolves to 127.0.0.1 (DNS rebinding, here through Chromium's
--host-resolver-rules) can read nothing and change nothing. Saves a
screenshot into the artifacts folder.

Exit status 77 (shown by ctest as skipped) only when the browser packages are
missing, with a loud message saying so.
"""

import argparse
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
HOSTILE_NAME = "<img src=x onerror=alert(1)>"
REBOUND = "rebound.test"  # resolves to 127.0.0.1 in the test's browser only
# Values where the page expects text or numbers; String() of the first throws.
ODD_HEARTBEAT = {"core_version": {"toString": 1}, "sync_lag": {"a": [1]}, "node_online": "yes",
                 "ports": [{"port": {"toString": 1}, "listening": True}, None]}
WAIT = 30  # seconds for an element to show; the agent polls for commands every 15 s


def skip_loudly(reason):
    bar = "!" * 72
    sys.stderr.write(f"\n{bar}\n!! BROWSER TESTS SKIPPED: {reason}\n"
                     f"!! Install them with: scripts/install-deps --browser\n{bar}\n\n")
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    skip_loudly(f"python3-selenium is missing ({error})")


class Program:
    """A child process whose merged output is read line by line."""

    def __init__(self, argv):
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.output.append(line)
            self.lines.put(line.rstrip("\n"))

    def wait_for_line(self, pattern, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise AssertionError(f"no line matching {pattern!r} within {timeout} s; output:\n"
                                     + "".join(self.output))
            match = re.search(pattern, line)
            if match:
                return match

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_devservice(binary, *extra):
    service = Program([binary, "--listen", "127.0.0.1:0", *extra])
    port = service.wait_for_line(r"listening on http://127\.0\.0\.1:(\d+)/api/v1$").group(1)
    return service, f"http://127.0.0.1:{port}"


def api(base, method, path, body=None, token=None):
    data = None if body is None else json.dumps(body).encode()
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(base + path, data=data, method=method, headers=headers)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read())


def new_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1100,1000", f"--user-data-dir={profile}",
                 f"--host-resolver-rules=MAP {REBOUND} 127.0.0.1", "--disable-features=HttpsUpgrades"):
        options.add_argument(flag)
    return webdriver.Chrome(service=DriverService(executable_path=CHROMEDRIVER), options=options)


def claim(browser, code):
    """Types `code` into the claim field, submits, and gives the message shown."""
    field = browser.find_element(By.ID, "claim-code")
    field.clear()
    field.send_keys(code)
    message = browser.find_element(By.ID, "claim-message")
    browser.execute_script("arguments[0].textContent = ''", message)
    browser.find_element(By.ID, "claim-button").click()
    WebDriverWait(browser, WAIT).until(lambda _: message.text != "")
    return message.text, message.get_attribute("class")


def card(browser, device_id):
    """What a device's card shows, read in one go: the page redraws every few seconds."""
    return browser.execute_script("""
        const card = document.querySelector(`section.device[data-device-id="${arguments[0]}"]`);
        if (!card) return null;
        const shown = {name: card.querySelector("h3.name").textContent,
                       images: card.querySelectorAll("img").length, commands: {}};
        for (const dd of card.querySelectorAll("dd[data-field]")) shown[dd.dataset.field] = dd.textContent;
        for (const row of card.querySelectorAll("tr[data-command-id]"))
          shown.commands[row.dataset.commandId] = {status: row.querySelector("td.status").textContent,
                                                   detail: row.querySelector("td.detail").textContent};
        return shown;""", device_id)


def until(browser, condition):
    return WebDriverWait(browser, WAIT, ignored_exceptions=[StaleElementReferenceException]).until(condition)


def press(browser, device_id, button):
    def pressed(b):
        b.find_element(By.CSS_SELECTOR, f'section.device[data-device-id="{device_id}"] button.{button}').click()
        return True
    until(browser, pressed)


def no_alert(browser):
    try:
        text = browser.switch_to.alert.text
    except NoAlertPresentException:
        return True
    raise AssertionError(f"a script from agent data ran: alert {text!r}")


class CrossSitePage(http.server.BaseHTTPRequestHandler):
    """Another site on another loopback port: a form and a fetch aimed at the devservice."""
    target = ""
    claim_code = ""

    def do_GET(self):
        body = f"""<!doctype html><html><body>
<form id="attack" method="POST" enctype="text/plain" action="{self.target}/dev/devices/1/commands">
<input type="hidden" name='{{"action":"start_docker","pad":"' value='"}}'>
</form>
<script>
fetch("{self.target}/dev/claim", {{method: "POST", mode: "no-cors",
  headers: {{"Content-Type": "text/plain"}}, body: JSON.stringify({{claim_code: "{self.claim_code}"}})}})
  .finally(() => document.getElementById("attack").submit());
</script></body></html>""".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            skip_loudly(f"{path} is missing (Debian package {package})")
    os.makedirs(args.artifacts, exist_ok=True)

    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="tallowmere-app-test-")
    programs, servers, browser = [], [], None
    try:
        service, base = start_devservice(args.devservice)
        programs.append(service)
        browser = new_browser(os.path.join(work, "profile"))
        browser.get(base + "/app")
        WebDriverWait(browser, WAIT).until(
            lambda b: "No device has registered yet" in b.find_element(By.ID, "refresh-state").text)

        agent = Program([args.agent, "-server", base, "-mock", "-name", HOSTILE_NAME,
                         "-config", os.path.join(work, "agent.json")])
        programs.append(agent)
        code = agent.wait_for_line(r"Claim code: (\S+)").group(1)

        # The device and then its heartbeat show up on their own.
        shown = until(browser, lambda b: (c := card(b, 1)) and c["Last heartbeat"] != "none yet" and c)
        assert shown["Node online"] == "yes", shown
        assert re.fullmatch(r"\d+/10 \((\d+ (open|closed)(, )?){10}\)", shown["Ports"]), shown
        assert shown["Bound"] == "not bound" and shown["Claim code expires"] != "—", shown
        # Markup in the device name is text: shown literally, no element made, nothing run.
        assert shown["name"] == HOSTILE_NAME and shown["images"] == 0, shown
        no_alert(browser)

        # A heartbeat with values of unexpected types shows them as JSON text and
        # leaves every other device drawn.
        odd = api(base, "POST", "/api/v1/agents/register", {"device_uid": "tm-odd"})
        api(base, "POST", "/api/v1/agent/heartbeat", ODD_HEARTBEAT, token=odd["agent_token"])
        odd_card = until(browser, lambda b: (c := card(b, odd["device_id"])) and c["Last heartbeat"] != "none yet" and c)
        assert odd_card["Core version"] == '{"toString":1}', odd_card
        assert odd_card["Sync lag"] == '{"a":[1]}' and odd_card["Node online"] == '"yes"', odd_card
        assert odd_card["Ports"] == '1/2 ({"toString":1} open, — closed)', odd_card
        assert card(browser, 1)["name"] == HOSTILE_NAME, "the other device is still drawn"

        # The address of the launcher's QR code carries the code: the page
        # fills its field from it, and claims only when the button is pressed.
        linked = api(base, "POST", "/api/v1/agents/register", {"device_uid": "tm-linked"})
        browser.get(base + "/app?code=" + urllib.parse.quote(linked["claim_code"]))
        field = browser.find_element(By.ID, "claim-code")
        until(browser, lambda b: field.get_attribute("value") == linked["claim_code"])
        until(browser, lambda b: (c := card(b, linked["device_id"])) and c["Bound"] == "not bound")
        message = browser.find_element(By.ID, "claim-message")
        browser.find_element(By.ID, "claim-button").click()
        until(browser, lambda b: message.text != "")
        assert "ok" in message.get_attribute("class") and "tm-linked" in message.text, message.text
        until(browser, lambda b: (c := card(b, linked["device_id"])) and c["Bound"] == "bound")
        # Markup in the parameter is a value in the field, nothing more.
        browser.get(base + "/app?code=" + urllib.parse.quote(HOSTILE_NAME))
        until(browser, lambda b: b.find_element(By.ID, "claim-code").get_attribute("value") == HOSTILE_NAME)
        assert browser.execute_script("return document.images.length") == 0
        no_alert(browser)

        # Claim with the printed code, typed in lower case between blanks.
        text, kind = claim(browser, f"  {code.lower()}  ")
        assert "ok" in kind and text.startswith("Bound "), (text, kind)
        until(browser, lambda b: card(b, 1)["Bound"] == "bound")
        text, kind = claim(browser, code)
        assert "error" in kind and "already bound" in text, text
        text, kind = claim(browser, "WRONG234")
        assert "error" in kind and "no device has this claim code" in text, text

        # A recheck goes from pending to done with the agent's snapshot as result.
        press(browser, 1, "queue-recheck")
        # Shown at once as pending, unless the agent was quicker than the page's own refresh.
        first = until(browser, lambda b: card(b, 1)["commands"].get("1"))
        assert first["status"] in ("pending", "done"), first
        done = until(browser, lambda b: (c := card(b, 1)["commands"]["1"])["status"] != "pending" and c)
        assert done["status"] == "done" and '"node_online":true' in done["detail"], done
        no_alert(browser)
        screenshot = os.path.join(args.artifacts, "app.png")
        browser.save_screenshot(screenshot)

        # A code past its expiry, on a service whose codes live one second.
        short, short_base = start_devservice(args.devservice, "--claim-lifetime", "1")
        programs.append(short)
        expiring = api(short_base, "POST", "/api/v1/agents/register", {"device_uid": "tm-expiring"})["claim_code"]
        time.sleep(1.5)
        browser.get(short_base + "/app")
        text, kind = claim(browser, expiring)
        assert "error" in kind and "expired" in text, text

        # Another site in the same browser can neither queue a command nor claim a device.
        victim = api(base, "POST", "/api/v1/agents/register", {"device_uid": "tm-victim"})
        CrossSitePage.target = base
        CrossSitePage.claim_code = victim["claim_code"]
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CrossSitePage)
        servers.append(other)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        browser.get(f"http://127.0.0.1:{other.server_address[1]}/")
        WebDriverWait(browser, WAIT).until(lambda b: "cross_site" in b.page_source)
        devices = {d["device_uid"]: d for d in api(base, "GET", "/dev/devices")["devices"]}
        assert [c["action"] for c in devices[agent_uid(devices)]["commands"]] == ["recheck"], devices
        assert devices["tm-victim"]["bound"] is False, devices["tm-victim"]
        log = "".join(service.output)
        assert re.search(r"POST /dev/claim 403\n", log) and re.search(r"POST /dev/devices/1/commands 403\n", log), log

        # The same attack from a page that names the devservice by another name
        # resolving to 127.0.0.1, and from a script of that name's own origin, as
        # after DNS rebinding: refused whatever the method, the page included.
        port = base.rsplit(":", 1)[1]
        rebound = f"http://{REBOUND}:{port}"
        CrossSitePage.target = rebound
        browser.get(f"http://{REBOUND}:{other.server_address[1]}/")
        WebDriverWait(browser, WAIT).until(lambda b: "misdirected_request" in b.page_source)
        browser.get(rebound + "/app")
        assert "misdirected_request" in browser.page_source, browser.page_source
        statuses = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const claim = JSON.stringify({claim_code: arguments[0]});
            Promise.all([
              fetch("/dev/devices").then((r) => r.status),
              fetch("/app/app.js").then((r) => r.status),
              fetch("/dev/claim", {method: "POST", body: claim,
                                   headers: {"Content-Type": "application/json"}}).then((r) => r.status),
            ]).then(done, (e) => done(String(e)));""", victim["claim_code"])
        assert statuses == [421, 421, 421], statuses
        devices = {d["device_uid"]: d for d in api(base, "GET", "/dev/devices")["devices"]}
        assert devices["tm-victim"]["bound"] is False, devices["tm-victim"]
        log = "".join(service.output)
        assert re.search(r"GET /app 421\n", log) and re.search(r"POST /dev/claim 421\n", log), log

        print(f"browser tests passed in {time.monotonic() - began:.1f} s; screenshot: {screenshot}")
        return 0
    finally:
        if browser is not None:
            browser.quit()
        for server in servers:
            server.shutdown()
        for program in reversed(programs):
            program.stop()
        shutil.rmtree(work, ignore_errors=True)


def agent_uid(devices):
    return next(uid for uid, device in devices.items() if device["name"] == HOSTILE_NAME)


if __name__ == "__main__":
    sys.exit(main())
