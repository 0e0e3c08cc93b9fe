"""The bridge's answers to a client over loopback, one row per request: the Linux and the Windows
program must give the same. A body given as a compiled pattern stands for an answer that holds a
path of the system's own temporary folder."""
import http.client
import json
import re

ORIGIN = "http://localhost:4321"
PDF = "JVBERi0xLjcK"
ROWS = [
    ("GET", "/health", ORIGIN, None, 200, "OK"),
    ("GET", "/health", "https://evil.example", None, 403, "Origin not allowed"),
    ("OPTIONS", "/print", ORIGIN, None, 204, ""),
    ("GET", "/print", ORIGIN, None, 405, "Method not allowed"),
    ("POST", "/nowhere", ORIGIN, "{}", 404, "Not found"),
    ("POST", "/print", ORIGIN, "{} {}", 400, "Invalid JSON body: extra data"),
    ("POST", "/print", ORIGIN, {"file_name": "invoice.pdf", "pdf_base64": "data:application/pdf;base64," + PDF},
     200, re.compile(r"Sent '.*[/\\]invoice\.pdf' to the default printer")),
    ("POST", "/print", ORIGIN, {"file_name": "../invoice.pdf", "pdf_base64": PDF}, 400,
     "file_name must be a plain file name without a path"),
    ("POST", "/print", ORIGIN, {"file_name": "a.pdf", "pdf_base64": "aGVsbG8="}, 400,
     "file_data is not a valid PDF payload"),
    ("POST", "/open", ORIGIN, {"subject": "Invoice", "body": "Attached.", "file_name": "invoice.pdf",
                               "pdf_base64": PDF, "to": ["ana@example.com"]},
     200, re.compile(r"Opened draft email with attachment: .*invoice\.pdf")),
]


def ask(method, path, origin, body):
    connection = http.client.HTTPConnection("127.0.0.1", 19842, timeout=30)
    headers = {"Origin": origin}
    if body is not None:
        headers["Content-Type"] = "application/json"
        body = body if isinstance(body, str) else json.dumps(body)
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    text = answer.read().decode()
    connection.close()
    return answer.status, text


def mismatches():
    """The rows whose answer differs, with what came instead."""
    wrong = []
    for method, path, origin, body, status, expected in ROWS:
        got = ask(method, path, origin, body)
        fits = expected.fullmatch(got[1]) if isinstance(expected, re.Pattern) else got[1] == expected
        if got[0] != status or not fits:
            wrong.append(f"{method} {path} {body!r}: {got} instead of {(status, expected)}")
    return wrong
