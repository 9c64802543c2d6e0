"""The configuration forms of the web pages as a browser sends them, shared by the modules that
save settings through the pages: a page's first form read with curl from the peer namespace
(logged in as the administrator) and sent back with chosen fields."""
import subprocess
import urllib.parse
from html.parser import HTMLParser

from harness import DEVICE_ADDR

PASSWORD = "secret"


class Form(HTMLParser):
    """The first form of a page: its action, method and fields in document order as a browser
    sends them (ticked boxes only, the selected option or the first one)."""

    def __init__(self):
        super().__init__()
        self.action, self.method, self.fields = None, "GET", []
        self.in_form = False
        self.done = False
        self.select = None
        self.textarea = None

    def handle_starttag(self, tag, attrs):
        a = {k.lower(): (v if v is not None else "") for k, v in attrs}
        if self.done:
            return
        if tag == "form" and self.action is None:
            self.action, self.method, self.in_form = a.get("action"), a.get("method", "GET"), True
        if not self.in_form:
            return
        if tag == "input":
            kind = a.get("type", "text").lower()
            if "name" not in a or kind in ("reset",):
                return
            if kind == "submit":
                return  # the buttons are chosen by the test
            if kind == "checkbox" and "checked" not in a:
                return
            self.fields.append([a["name"], a.get("value", "")])
        elif tag == "select":
            self.select = {"name": a["name"], "options": [], "chosen": None}
        elif tag == "option" and self.select is not None:
            self.select["options"].append(a.get("value"))
            if "selected" in a:
                self.select["chosen"] = len(self.select["options"]) - 1
        elif tag == "textarea":
            self.textarea = [a["name"], ""]

    def handle_data(self, data):
        if self.textarea is not None:
            self.textarea[1] += data
        if self.select is not None and self.select["options"] and self.select["options"][-1] is None:
            self.select["options"][-1] = data.strip()

    def handle_endtag(self, tag):
        if tag == "select" and self.select is not None:
            s = self.select
            if s["options"]:
                self.fields.append([s["name"], s["options"][s["chosen"] or 0]])
            self.select = None
        elif tag == "textarea" and self.textarea is not None:
            self.fields.append(self.textarea)
            self.textarea = None
        elif tag == "form" and self.in_form:
            self.in_form, self.done = False, True


def curl(rig, url, data=None, method=None, https=False):
    scheme = "https" if https else "http"
    cmd = ["ip", "netns", "exec", rig.net.peer, "curl", "-s", "-k", "-i", "-u",
           f"admin:{PASSWORD}", "--max-time", "30"]
    if data is not None:
        if method == "POST":
            cmd += ["--data-binary", data]
        else:
            url += "?" + data
    cmd.append(f"{scheme}://{DEVICE_ADDR}{url}")
    result = subprocess.run(cmd, capture_output=True, timeout=40)
    return result.stdout.decode("utf-8", errors="replace")


def page_form(rig, page):
    answer = curl(rig, "/" + page)
    assert answer.startswith("HTTP/1.0 200"), answer[:300]
    form = Form()
    form.feed(answer)
    assert form.action and form.action.startswith("/cgibin/configure_"), page
    return form


def submit(rig, form, fields, button=("S_K_P", "Save")):
    body = urllib.parse.urlencode([tuple(f) for f in fields] + ([button] if button else []))
    return curl(rig, form.action, body, form.method.upper())
