"""The product endpoints: registration, the product list and one product's
detail. Which products a caller sees is the catalogue's rule (catalog.py)."""

import urllib.parse

from auth import CHALLENGE, caller_or_401


def register(ex, _rest):
    """GET /register: a valid user only; anonymous callers are refused."""
    ok, user = caller_or_401(ex)
    if not ok:
        return
    if user is None:
        return ex.error(401, "credentials required", CHALLENGE)
    ex.json_answer(200, {"user": user, "registered": True})


def list_products(ex, _rest):
    """GET /api/v1/products[?type=public|unlisted]."""
    ok, user = caller_or_401(ex)
    if not ok:
        return
    params = urllib.parse.parse_qs(ex.query)
    kind = params.get("type", [None])[0]
    if kind not in (None, "public", "unlisted"):
        return ex.error(400, f"unknown product type {kind!r}")
    cat = ex.state.catalog
    ex.json_answer(200, [cat.list_entry(p) for p in cat.list_products(user, kind)])


def product_detail(ex, rest):
    """GET /api/v1/products/{id}: 404 alike for unknown and not visible."""
    ok, user = caller_or_401(ex)
    if not ok:
        return
    pid = urllib.parse.unquote(rest)
    product = ex.state.catalog.product_for(user, pid)
    if product is None:
        return ex.error(404, f"product {pid} not found")
    ex.json_answer(200, ex.state.catalog.detail(product))
