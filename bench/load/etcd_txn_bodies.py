#!/usr/bin/env python3
"""Prints 1 000 etcd transactions for etcd_txn.lua, one JSON body a line:
each compares the version of its own key (a test that always holds) and
puts the key, as a compared lease write of TARN does."""
import base64
import json


def b64(text):
    return base64.b64encode(text.encode()).decode()


for i in range(1000):
    key = b64("/bench/txn/%04d" % i)
    print(json.dumps({
        "compare": [{"key": key, "target": "VERSION", "result": "LESS",
                     "version": "1000000000"}],
        "success": [{"request_put": {"key": key, "value": b64("value %d" % i)}}],
    }))
