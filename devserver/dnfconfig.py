"""The repository definitions endpoints (/api/v1/dnf-config/ and
/api/v1/repolist/{provider}/): DNF sections that echo what was asked, so a
test sees exactly which OS values, provider and options the client sent."""

import re
import urllib.parse

from auth import caller_or_401

HOST_RE = re.compile(r"^(?:[A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?$")
ECHOED = ("osid", "osversion", "arch")


def default_provider(ex, rest):
    dnf_config(ex, "default", rest)


def named_provider(ex, rest):
    provider, _, rest = rest.partition("/")
    dnf_config(ex, urllib.parse.unquote(provider), rest, named=True)


def query_values(query):
    """The osid/osversion/arch values as sent (the first of each), and the other pairs, raw."""
    values = {}
    others = []
    for pair in query.split("&") if query else []:
        key, _, value = pair.partition("=")
        if key in ECHOED and key not in values:
            values[key] = value
        else:
            others.append(pair)
    return values, "&".join(others)


def base_host(ex):
    """The base URL the client reached us by; a Host header unfit for a URL is replaced."""
    host = ex.headers.get("Host", "")
    if not HOST_RE.match(host):
        host = f"127.0.0.1:{ex.server.server_address[1]}"
    return ("https" if ex.server.ssl_context else "http") + "://" + host


def dnf_config(ex, provider, rest, named=False):
    ok, user = caller_or_401(ex)
    if not ok:
        return
    cat = ex.state.catalog
    if named and provider not in cat.providers:
        return ex.error(404, f"unknown provider {provider}")
    segments = [urllib.parse.unquote(s) for s in rest.split("/") if s]
    split = cat.split_product_repo(segments)
    product = cat.product_for(user, split[0]) if split else None
    if product is None:
        return ex.error(404, f"product {'/'.join(segments)} not found")
    repo_id = split[1]
    if repo_id and cat.repo(product, repo_id) is None:
        return ex.error(404, f"repository {repo_id} not found in product {product['id']}")
    if "dnfConfigText" in product:
        return ex.answer(200, product["dnfConfigText"])
    ex.answer(200, definitions(ex, product, repo_id, provider, user))


def definitions(ex, product, repo_id, provider, user):
    """The text: a comment line of what was asked, then a section per repository."""
    values, opts = query_values(ex.query)
    osid, osversion, arch = (values.get(k, "") for k in ECHOED)
    lines = [f"# osid={osid} osversion={osversion} arch={arch} provider={provider} opts={opts}"]
    token = ex.state.catalog.users[user]["token"] if user else None
    quote = urllib.parse.quote
    for repo in product["repositories"]:
        if repo_id and repo["id"] != repo_id:
            continue
        section = f"{product['id']}-{repo['id']}".replace("/", "-")
        url = f"{base_host(ex)}/repos/{quote(product['id'])}/{quote(repo['id'])}/"
        lines += ["", f"[{section}]", f"name={repo['name'] or section} ({osid} {osversion} {arch})",
                  f"baseurl={url}", "enabled=1", "gpgcheck=0"]
        if user:
            lines += [f"username={user}", f"password={token}"]
    return "\n".join(lines) + "\n"
