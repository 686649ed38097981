"""The catalogue: users, products, providers, download fixtures and fault rules.

A catalogue is a directory of JSON files, each optional:
  users.json      [{"user", "token", "products": [ids] | "*"}]
  products.json   [{"id", "name", "visibility", "repositories": [...], ...}]
  providers.json  ["aws-marketplace", ...]
  files.json      [{"path": "product/repo/file", "size": N, "seed": S}]
  faults.json     [fault rule, ...]   (see faults.py)
"""

import json
import os

VISIBILITIES = ("public", "unlisted", "private")

REPO_DEFAULTS = {
    "id": "",
    "name": "",
    "type": "rpm",
    "rpm_gpg_keys": [],
    "rsync_enable": False,
    "osid": [],
    "os_version": [],
    "os_arch": [],
    "locked": False,
}


class CatalogError(Exception):
    pass


def _load(directory, name, default):
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        return default
    with open(path, encoding="utf-8") as f:
        try:
            return json.load(f)
        except json.JSONDecodeError as e:
            raise CatalogError(f"{path}: {e}") from e


def _normalise_repo(repo):
    full = dict(REPO_DEFAULTS)
    full.update(repo)
    return full


def _normalise_product(p):
    if "id" not in p:
        raise CatalogError(f"product without id: {p!r}")
    product = dict(p)
    product.setdefault("name", product["id"])
    product.setdefault("description", "")
    product.setdefault("visibility", "private")
    if product["visibility"] not in VISIBILITIES:
        raise CatalogError(f"product {product['id']}: bad visibility {product['visibility']!r}")
    product["repositories"] = [_normalise_repo(r) for r in product.get("repositories", [])]
    return product


class Catalog:
    def __init__(self, directory):
        self.directory = directory
        self.users = {u["user"]: u for u in _load(directory, "users.json", [])}
        self.products = {}
        for p in _load(directory, "products.json", []):
            product = _normalise_product(p)
            self.products[product["id"]] = product
        self.providers = list(_load(directory, "providers.json", []))
        self.files = list(_load(directory, "files.json", []))
        self.faults = list(_load(directory, "faults.json", []))

    # --- access rules -------------------------------------------------------

    def check_user(self, user, token):
        """True when the pair names a catalogue user with that token."""
        u = self.users.get(user)
        return u is not None and u.get("token") == token

    def entitled(self, user, product_id):
        if user is None:
            return False
        products = self.users[user].get("products", [])
        return products == "*" or product_id in products

    def visible(self, user, product):
        """Public and unlisted products are open to anyone; private ones need an entitlement."""
        return product["visibility"] != "private" or self.entitled(user, product["id"])

    def product_for(self, user, product_id):
        p = self.products.get(product_id)
        if p is None or not self.visible(user, p):
            return None
        return p

    def list_products(self, user, kind=None):
        """Products for GET /api/v1/products in catalogue order."""
        out = []
        for p in self.products.values():
            if not self.visible(user, p):
                continue
            if kind is None and p["visibility"] == "unlisted":
                continue
            if kind is not None and p["visibility"] != kind:
                continue
            out.append(p)
        return out

    # --- records ------------------------------------------------------------

    @staticmethod
    def list_entry(p):
        if "listJSON" in p:
            return p["listJSON"]
        entry = {"id": p["id"], "name": p["name"]}
        if p.get("tags"):
            entry["tags"] = p["tags"]
        entry["repositories"] = [r["id"] for r in p["repositories"]]
        return entry

    @staticmethod
    def detail(p):
        if "detailJSON" in p:
            return p["detailJSON"]
        d = {"name": p["name"]}
        if p.get("tags"):
            d["tags"] = p["tags"]
        d["description"] = p["description"]
        d["repositories"] = p["repositories"]
        for key in ("postEnableScript", "deprecationMessage"):
            if p.get(key):
                d[key] = p[key]
        return d

    def split_product_repo(self, segments):
        """Splits path segments into (product id, repo id or "").

        Product IDs may hold slashes, so the whole path is tried as a product
        first, then everything but the last segment with the last as repo.
        Returns None when no product matches.
        """
        whole = "/".join(segments)
        if whole in self.products:
            return whole, ""
        if len(segments) >= 2:
            head = "/".join(segments[:-1])
            if head in self.products:
                return head, segments[-1]
        return None

    @staticmethod
    def repo(product, repo_id):
        for r in product["repositories"]:
            if r["id"] == repo_id:
                return r
        return None
