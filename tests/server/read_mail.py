#!/usr/bin/python3
"""Reads one e-mail with Python's email package and prints what a mail program would
see, as JSON: the header names in order, From, the To addresses, the decoded Subject,
the content type, any defects the parser found, and each part with its content type,
charset, file name, transfer encoding and either its text or the size and SHA-256 of its
bytes. Attachments are written into the folder given second, under their file names.

    /usr/bin/python3 tests/server/read_mail.py MESSAGE.eml OUT_FOLDER
"""
import email
import email.policy
import email.utils
import hashlib
import json
import os
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    out = sys.argv[2]
    report = {
        "headers": [name for name, _ in message.raw_items()],
        "from": str(message["From"]),
        "from_address": email.utils.parseaddr(str(message["From"]))[1],
        "to": [address.addr_spec for address in message["To"].addresses],
        "to_names": [address.display_name for address in message["To"].addresses],
        "subject": str(message["Subject"]),
        "content_type": message.get_content_type(),
        "defects": [type(d).__name__ for d in message.defects],
        "parts": [],
    }
    for part in message.iter_parts():
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "filename": part.get_filename(),
            "encoding": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "defects": [type(d).__name__ for d in part.defects],
        }
        data = part.get_payload(decode=True)
        if part.get_content_disposition() == "attachment":
            entry["size"] = len(data)
            entry["sha256"] = hashlib.sha256(data).hexdigest()
            path = os.path.join(out, part.get_filename())
            with open(path, "wb") as f:
                f.write(data)
            entry["path"] = path
        else:
            entry["text"] = part.get_content()
        report["parts"].append(entry)
    print(json.dumps(report, ensure_ascii=False))


if __name__ == "__main__":
    main()
