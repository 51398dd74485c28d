"""Headless Chromium for the tests of pages: driven by Selenium (Debian's
chromium-driver), its console kept, and its net log read for the requests
the pages made."""

import json
import os
import shutil


# Headless, and the browser's own traffic off, so that every request logged
# is a page's.
QUIET = ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-default-apps",
         "--disable-domain-reliability", "--no-default-browser-check")


def missing():
    """What a browser's test needs and the machine lacks, as Debian's packages."""
    lacking = [package for program, package in (("chromium", "chromium"),
                                                ("chromedriver", "chromium-driver"))
               if shutil.which(program) is None]
    try:
        import selenium  # noqa: F401 (only whether it is there)
    except ImportError:
        lacking.append("python3-selenium")
    return lacking


def browser(net_log=None):
    """Headless Chromium under Selenium, its console's messages kept; with
    net_log, every request it makes written there when it quits."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in QUIET:
        options.add_argument(flag)
    if net_log:
        options.add_argument(f"--log-net-log={net_log}")
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def page_requests(net_log):
    """The URLs that pages asked the network for, in Chromium's net log: the
    requests a page starts have its origin ("null" for file://) as their
    initiator; the browser's own traffic has none. Files are not in the log."""
    with open(net_log) as f:
        log = json.load(f)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [event["params"]["url"] for event in log["events"]
            if event["type"] == start and "url" in event.get("params", {})
            and event["params"].get("initiator") != "not an origin"]
