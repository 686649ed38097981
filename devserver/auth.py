"""Who is calling (HTTP Basic: a catalogue user and token, or nobody) and
whether they may see a product.

An empty user and token is the client's way of calling anonymously, so it is
answered like no credentials at all; anything else that does not name a user
is refused, never quietly treated as anonymous.
"""

import base64
import binascii

CHALLENGE = [("WWW-Authenticate", 'Basic realm="quarn"')]


class AuthFailed(Exception):
    pass


def caller(headers, catalog):
    """The authenticated user name, None for anonymous; raises AuthFailed."""
    auth = headers.get("Authorization")
    if auth is None:
        return None
    scheme, _, value = auth.partition(" ")
    if scheme.lower() != "basic":
        raise AuthFailed("unsupported authorization scheme")
    try:
        decoded = base64.b64decode(value.strip(), validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError):
        raise AuthFailed("malformed basic credentials")
    user, sep, token = decoded.partition(":")
    if not sep:
        raise AuthFailed("malformed basic credentials")
    if user == "" and token == "":
        return None
    if not catalog.check_user(user, token):
        raise AuthFailed("invalid user name or token")
    return user


def caller_or_401(ex):
    """(True, user) for a valid or anonymous caller; else answers 401, (False, None)."""
    try:
        return True, caller(ex.headers, ex.state.catalog)
    except AuthFailed as e:
        ex.error(401, str(e), CHALLENGE)
        return False, None


def product_access(ex, product_id, need_user=False):
    """Checks credentials and visibility; answers the failure and returns (False, None).

    A private product is 401 to an anonymous caller (credentials would help)
    and 404 to a user without the entitlement (its existence is not told)."""
    ok, user = caller_or_401(ex)
    if not ok:
        return False, None
    if need_user and user is None:
        ex.error(401, "credentials required", CHALLENGE)
        return False, None
    catalog = ex.state.catalog
    if catalog.product_for(user, product_id) is None:
        if user is None and product_id in catalog.products:
            ex.error(401, "credentials required", CHALLENGE)
        else:
            ex.error(404, f"product {product_id} not found")
        return False, None
    return True, user
