#!/usr/bin/python3
"""The console's web front end in a real browser (headless Chromium through
chromium-driver), as a person uses it:

  web_console_browser.py URL SHOTS SECRET GROUP

URL is the address `platform console --web` printed (with its token), SHOTS
the folder for a screenshot of each page, SECRET a proxy password the test
stored, which must never reach the browser, GROUP the name of a group to
make. The person opens the product's sheet, sets the HTTP trickle delay to
45 and applies, looks at every page and at dialog 130, then makes the group
GROUP with the create-group wizard. Requests without the token are
refused. Each step prints "step NAME"; the exit code is 0 when every check
held."""
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SHEET = "Свойства Антивируса Vornel для ISA Server"
DIALOG = "Настройка обновления через интернет"
PATIENCE = 30


def step(name):
    print("step " + name, flush=True)


def status_of(url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=PATIENCE) as answer:
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8")


def check_token(url):
    parts = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(parts.query)["token"][0]
    base = parts.scheme + "://" + parts.netloc
    cases = [
        ("the page without the token", base + "/", None, {}, 403),
        ("the page with another token", base + "/?token=" + "0" * len(token), None, {}, 403),
        ("the model without the token", base + "/api/model", None, {}, 403),
        ("the events without the token", base + "/api/events", None, {}, 403),
        ("input without the token", base + "/api/input", b"action=task&index=0", {}, 403),
        ("input with a token in another case", base + "/api/input", b"action=task&index=0",
         {"X-Console-Token": token.upper()}, 403 if token != token.upper() else 200),
        ("the page with the token", base + "/?token=" + token, None, {}, 200),
        ("the model with the token", base + "/api/model?token=" + token, None, {}, 200),
    ]
    for what, address, data, headers, expected in cases:
        status, _ = status_of(address, data, headers)
        assert status == expected, "%s: %d, not %d" % (what, status, expected)
    return base, token


def browser():
    options = webdriver.ChromeOptions()
    for argument in ["--headless=new", "--window-size=1400,1000", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--user-data-dir=" + os.environ["BROWSER_PROFILE"]]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def window_titled(driver, title):
    for frame in driver.find_elements(By.CSS_SELECTOR, "#windows .window"):
        caption = frame.find_element(By.CSS_SELECTOR, ".caption")
        if caption.text == title:
            return frame
    return None


def wait(driver, condition, what):
    # The page draws the model anew on each change: an element found a moment
    # ago may be gone, and the condition is asked again.
    return WebDriverWait(driver, PATIENCE, ignored_exceptions=[StaleElementReferenceException]).until(
        lambda d: condition(d), what)


def act(driver, find, action, what):
    """Finds an element and acts on it; the page draws the model anew on
    each change, so an element found a moment ago may be gone: found again."""
    def attempt(d):
        try:
            element = find(d)
            if element is None:
                return False
            action(element)
            return True
        except StaleElementReferenceException:
            return False
    wait(driver, attempt, what)


def sheet_button(driver, text):
    sheet = window_titled(driver, SHEET)
    if sheet is None:
        return None
    found = [b for b in sheet.find_elements(By.CSS_SELECTOR, "button.control") if b.text == text]
    return found[0] if found else None


def control(frame, control_id, tag=None):
    if frame is None:
        return None
    selector = '[data-id="%d"]' % control_id
    for element in frame.find_elements(By.CSS_SELECTOR, selector):
        if element.is_displayed() and (tag is None or element.tag_name == tag):
            return element
    return None


def choose_tab(driver, title):
    def tab(d):
        found = [t for t in window_titled(d, SHEET).find_elements(By.CSS_SELECTOR, ".tabs button") if t.text == title]
        return found[0] if found else None
    act(driver, tab, lambda t: t.click(), "the tab " + title)
    wait(driver, lambda d: any(t.text == title and "selected" in t.get_attribute("class")
                               for t in window_titled(d, SHEET).find_elements(By.CSS_SELECTOR, ".tabs button")),
         "the page " + title)
    return window_titled(driver, SHEET)


def main():
    url, shots, secret, group = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    os.makedirs(shots, exist_ok=True)
    step("token")
    base, token = check_token(url)

    driver = browser()
    try:
        driver.get(url)
        step("tree")
        # The person opens ISA's node and the product's node, then its first task.
        def node(text):
            def find(d):
                found = [n for n in d.find_elements(By.CSS_SELECTOR, "#scope .node") if text in n.text]
                return found[0] if found else None
            return find
        act(driver, node("Microsoft ISA Server"), lambda n: n.find_element(By.CSS_SELECTOR, ".twisty").click(),
            "ISA's node")
        act(driver, node("Антивирус Vornel"), lambda n: n.click(), "the product's node")
        wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '#result .task[data-task="0"]'), "the tasks")
        driver.save_screenshot(os.path.join(shots, "taskpad.png"))
        act(driver, lambda d: d.find_element(By.CSS_SELECTOR, '#result .task[data-task="0"]'), lambda t: t.click(),
            "the sheet's task")
        step("sheet")
        wait(driver, lambda d: control(window_titled(d, SHEET), 204) is not None, "the general page")
        version = wait(driver, lambda d: control(window_titled(d, SHEET), 204).get_attribute("value"), "the version")
        assert version == "1.0.0.1", version
        driver.save_screenshot(os.path.join(shots, "page-general.png"))

        step("trickle")
        choose_tab(driver, "HTTP")
        act(driver, lambda d: control(window_titled(d, SHEET), 264, "input"),
            lambda e: e.send_keys(Keys.CONTROL, "a", Keys.NULL, "45", Keys.TAB), "the trickle delay")
        # Leaving the edit handed the text over: the model has it, Apply is on.
        wait(driver, lambda d: control(window_titled(d, SHEET), 264, "input").get_attribute("value") == "45",
             "the typed delay in the model")
        wait(driver, lambda d: sheet_button(d, "Apply").is_enabled(), "Apply enabled by the change")
        driver.save_screenshot(os.path.join(shots, "page-http.png"))
        act(driver, lambda d: sheet_button(d, "Apply"), lambda b: b.click(), "Apply")
        wait(driver, lambda d: not sheet_button(d, "Apply").is_enabled(), "Apply done")

        step("pages")
        titles = [t.text for t in window_titled(driver, SHEET).find_elements(By.CSS_SELECTOR, ".tabs button")]
        for title, name in [("FTP", "page-ftp"), ("Антивирус", "page-antivirus"), ("Обновление", "page-update")]:
            if title not in titles:
                continue
            choose_tab(driver, title)
            driver.save_screenshot(os.path.join(shots, name + ".png"))

        step("dialog")
        act(driver, lambda d: control(window_titled(d, SHEET), 210, "button"), lambda b: b.click(), "dialog 130's button")
        kind, value, hint = wait(driver, lambda d: (lambda p: (p.get_attribute("type"), p.get_attribute("value"),
                                                               p.get_attribute("placeholder")))(
            control(window_titled(d, DIALOG), 258, "input")), "dialog 130")
        assert kind == "password", kind
        assert value == "", "a stored password reached the page"
        assert hint, "the page does not say that a password is set"
        assert secret not in driver.page_source, "the stored password is in the page"
        status, model = status_of(base + "/api/model?token=" + token)
        assert status == 200 and secret not in model, "the stored password is in the model sent to the page"
        json.loads(model)
        driver.save_screenshot(os.path.join(shots, "dialog-internet-update.png"))

        def cancel(d):
            frame = window_titled(d, DIALOG)
            found = [b for b in frame.find_elements(By.CSS_SELECTOR, "button.control") if b.text == "Отмена"]
            return found[0] if found else None
        act(driver, cancel, lambda b: b.click(), "dialog 130's Cancel")
        wait(driver, lambda d: window_titled(d, DIALOG) is None, "dialog 130 closed")

        step("ok")
        act(driver, lambda d: sheet_button(d, "OK"), lambda b: b.click(), "OK")
        wait(driver, lambda d: window_titled(d, SHEET) is None, "the sheet closed")

        step("group")
        # The person opens the product's node, the groups under it, and runs
        # the groups' first task: the create-group wizard.
        act(driver, node("Антивирус Vornel"), lambda n: n.find_element(By.CSS_SELECTOR, ".twisty").click(),
            "the product's node opened")
        act(driver, node("Группы"), lambda n: n.click(), "the groups node")
        # The groups' view replaces the product's taskpad: its task, by its text.
        def create_group(d):
            found = [t for t in d.find_elements(By.CSS_SELECTOR, "#result .task") if "Создание группы" in t.text]
            return found[0] if found else None
        act(driver, create_group, lambda t: t.click(), "the create-group task")
        wait(driver, lambda d: control(window_titled(d, SHEET), 238, "input") is not None, "the wizard's name page")
        act(driver, lambda d: control(window_titled(d, SHEET), 238, "input"),
            lambda e: e.send_keys(group, Keys.TAB), "the group's name")
        wait(driver, lambda d: control(window_titled(d, SHEET), 238, "input").get_attribute("value") == group,
             "the typed name in the model")
        driver.save_screenshot(os.path.join(shots, "wizard-group.png"))
        act(driver, lambda d: sheet_button(d, "Next >"), lambda b: b.click(), "Next")
        wait(driver, lambda d: control(window_titled(d, SHEET), 227) is not None, "the wizard's clients page")
        act(driver, lambda d: sheet_button(d, "Finish"), lambda b: b.click(), "Finish")
        wait(driver, lambda d: window_titled(d, SHEET) is None, "the wizard closed")
        step("done")
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
