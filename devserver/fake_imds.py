#!/usr/bin/env python3
"""A fake cloud instance metadata service, for the telemetry tests.

Run: python3 devserver/fake_imds.py --port 0 --mode aws [--mode azure ...] --log requests.jsonl
Prints "LISTENING <port>" once it accepts connections.

Each --mode (repeatable, or comma-separated) answers the endpoints of one
cloud; a request that no mode answers gets 404. Like the real services, the
cloud modes refuse requests that lack their required header.

  aws                  token flow: PUT /latest/api/token, then the identity
                       document with the codes of --aws-codes
  aws-nocodes          the same with "marketplaceProductCodes": null
  aws-token-then-fail  the token works, the document answers 500
  azure                /metadata/instance with plan and imageReference
  azure-noplan         the same without a plan
  azure-escape         plan and image reference holding "<", ">" and "&"
  gcp                  /computeMetadata/v1/ with the instance id of --gcp-id
  oci                  /opc/v2/instance/
  oci-escape           an image OCID holding "<" and "&"
  status201, status204 every endpoint answers with that status
  blackhole            accepts connections and never answers
  endless              every metadata endpoint answers 200 with a body that never ends

--log appends one JSON line per request: {"method", "path", "headers": [[name, value], ...]}.
"""

import argparse
import http.server
import json
import sys
import threading
import urllib.parse

AWS_TOKEN = "AQAEAFakeToken-0123456789_abcdef=="
DEFAULT_GCP_ID = "1234567890123456789012345"  # 25 digits: more than a double or int64 holds

AWS_PATHS = ("/latest/api/token", "/latest/dynamic/instance-identity/document")
AZURE_PATH = "/metadata/instance"
GCP_PATH = "/computeMetadata/v1/"
OCI_PATH = "/opc/v2/instance/"
ALL_PATHS = AWS_PATHS + (AZURE_PATH, GCP_PATH, OCI_PATH)


def aws_document(codes):
    return {
        "accountId": "123456789012",
        "architecture": "x86_64",
        "availabilityZone": "us-east-1a",
        "imageId": "ami-0abcdef1234567890",
        "instanceId": "i-0123456789abcdef0",
        "instanceType": "m5.large",
        "marketplaceProductCodes": codes,
        "pendingTime": "2024-01-02T03:04:05Z",
        "privateIp": "10.0.0.12",
        "region": "us-east-1",
        "version": "2017-09-30",
    }


def azure_document(plan, image):
    compute = {
        "azEnvironment": "AzurePublicCloud",
        "location": "westeurope",
        "name": "vm-test",
        "subscriptionId": "8d10da13-8125-4ba9-a717-bf7490507b3d",
        "vmId": "02aab8a4-74ef-476e-8182-f6d2ba4166a6",
        "vmSize": "Standard_D2s_v3",
        "zone": "1",
        "imageReference": image,
        "tagsList": [{"name": "env", "value": "test"}],
    }
    if plan is not None:
        compute["plan"] = plan
    return {"compute": compute, "network": {"interface": []}}


AZURE_PLAN = {"name": "quarn-plan", "product": "quarn-offer", "publisher": "ulvar"}
AZURE_IMAGE = {"id": "", "offer": "quarn-offer", "publisher": "ulvar", "sku": "quarn-sku", "version": "1.2.3"}
AZURE_PLAN_ESCAPE = {"name": "plan<a>&b", "product": "quarn-offer", "publisher": "ulvar"}
AZURE_IMAGE_ESCAPE = {"offer": "o&o", "publisher": "p<p>", "sku": "", "version": "1.0"}


def gcp_document_text(instance_id):
    # The id goes into the text as digits so that its exact value is served.
    doc = {
        "instance": {
            "id": "@ID@",
            "machineType": "projects/123456789012/machineTypes/e2-medium",
            "zone": "projects/123456789012/zones/europe-west1-b",
            "licenses": [{"id": "1000201"}, {"id": "7883559014960410759"}],
            "hostname": "vm.c.quarn-test.internal",
            "attributes": {"ssh-keys": "x"},
        },
        "project": {"projectId": "quarn-test", "numericProjectId": 123456789012, "attributes": {}},
    }
    return json.dumps(doc).replace('"@ID@"', instance_id)


def oci_document(image):
    return {
        "availabilityDomain": "EMIr:PHX-AD-1",
        "compartmentId": "ocid1.compartment.oc1..aaaa",
        "displayName": "vm-test",
        "id": "ocid1.instance.oc1.phx.abcd",
        "image": image,
        "region": "phx",
        "shape": "VM.Standard2.1",
        "metadata": {"ssh_authorized_keys": "x"},
    }


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeIMDS/1.0"

    def log_message(self, fmt, *args):  # quiet: the JSON log says it all
        pass

    def do_GET(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def handle_any(self):
        self.server.record(self)
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        for mode in self.server.modes:
            answer = self.answer(mode, url.path, query)
            if answer is not None:
                self.send(*answer)
                return
        self.send(404, "not found\n")

    # (status, body) when `mode` serves this request, None otherwise.
    def answer(self, mode, path, query):
        h = self.headers
        if mode == "blackhole":
            self.server.stopping.wait()
            self.close_connection = True
            return (503, "")
        if mode == "endless":
            return (200, None) if path in ALL_PATHS else None
        if mode in ("status201", "status204"):
            if path not in ALL_PATHS:
                return None
            return (201, self.valid_body(path)) if mode == "status201" else (204, "")
        if mode.startswith("aws"):
            if path == "/latest/api/token" and self.command == "PUT":
                if h.get("X-aws-ec2-metadata-token-ttl-seconds") != "21600":
                    return (400, "missing or wrong TTL\n")
                return (200, AWS_TOKEN)
            if path == "/latest/dynamic/instance-identity/document" and self.command == "GET":
                if h.get("X-aws-ec2-metadata-token") != AWS_TOKEN:
                    return (401, "unauthorized\n")
                if mode == "aws-token-then-fail":
                    return (500, "internal error\n")
                codes = None if mode == "aws-nocodes" else self.server.aws_codes
                return (200, json.dumps(aws_document(codes), indent=2))
            return None
        if mode.startswith("azure"):
            if path != AZURE_PATH:
                return None
            if h.get("Metadata") != "true" or query.get("api-version") != ["2021-02-01"]:
                return (400, '{"error":"Bad request"}')
            if mode == "azure-escape":
                return (200, json.dumps(azure_document(AZURE_PLAN_ESCAPE, AZURE_IMAGE_ESCAPE)))
            plan = None if mode == "azure-noplan" else AZURE_PLAN
            return (200, json.dumps(azure_document(plan, AZURE_IMAGE)))
        if mode == "gcp":
            if path != GCP_PATH:
                return None
            if h.get("Metadata-Flavor") != "Google" or query.get("alt") != ["json"]:
                return (403, "Missing Metadata-Flavor:Google header.\n")
            return (200, gcp_document_text(self.server.gcp_id))
        if mode.startswith("oci"):
            if path != OCI_PATH:
                return None
            if h.get("Authorization") != "Bearer Oracle":
                return (401, "unauthorized\n")
            image = "ocid1.image.oc1<x>&y" if mode == "oci-escape" else "ocid1.image.oc1.phx.img"
            return (200, json.dumps(oci_document(image)))
        raise ValueError("unknown mode " + mode)

    # A body that would be accepted with status 200 (so only the status fails).
    def valid_body(self, path):
        if path == "/latest/api/token":
            return AWS_TOKEN
        if path == AZURE_PATH:
            return json.dumps(azure_document(AZURE_PLAN, AZURE_IMAGE))
        if path == GCP_PATH:
            return gcp_document_text(self.server.gcp_id)
        if path == OCI_PATH:
            return json.dumps(oci_document("ocid1.image.oc1.phx.img"))
        return json.dumps(aws_document(self.server.aws_codes))

    def send(self, status, body):
        if body is None:
            return self.send_endless(status)
        data = body.encode()
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", "application/json" if body.startswith("{") else "text/plain")
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if status != 204:
            self.wfile.write(data)

    # A JSON document that never closes, sent chunked until the client hangs up.
    def send_endless(self, status):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = b"x" * 65536
        self.wfile.write(b'%x\r\n{"pad":"\r\n' % len(b'{"pad":"'))
        try:
            while not self.server.stopping.is_set():
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
        except OSError:
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, modes, log_path, aws_codes, gcp_id):
        super().__init__(addr, Handler)
        self.modes = modes
        self.aws_codes = aws_codes
        self.gcp_id = gcp_id
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None

    def record(self, handler):
        if self.log_file is None:
            return
        line = json.dumps({"method": handler.command, "path": handler.path,
                           "headers": [[k, v] for k, v in handler.headers.items()]})
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()


KNOWN_MODES = {"aws", "aws-nocodes", "aws-token-then-fail", "azure", "azure-noplan", "azure-escape",
               "gcp", "oci", "oci-escape", "status201", "status204", "blackhole", "endless"}


def main():
    ap = argparse.ArgumentParser(description="Fake cloud instance metadata service")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--mode", action="append", required=True,
                    help="a cloud or behaviour to serve (repeatable, or comma-separated)")
    ap.add_argument("--log", help="append one JSON line per request to this file")
    ap.add_argument("--aws-codes", default="prod-code-1,prod-code-2",
                    help="comma-separated marketplace product codes (empty: an empty list)")
    ap.add_argument("--gcp-id", default=DEFAULT_GCP_ID, help="the GCP instance id, as digits")
    args = ap.parse_args()

    modes = [m for arg in args.mode for m in arg.split(",") if m]
    unknown = [m for m in modes if m not in KNOWN_MODES]
    if unknown:
        ap.error("unknown mode: " + ", ".join(unknown))
    if not args.gcp_id.isdigit():
        ap.error("--gcp-id takes digits")
    codes = [c for c in args.aws_codes.split(",") if c]

    server = Server((args.host, args.port), modes, args.log, codes, args.gcp_id)
    print(f"LISTENING {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
