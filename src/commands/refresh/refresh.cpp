/*
 * Rebuilds the repository files of each recorded product from its stored options. Refresh times
 * and journals the attempt, RefreshAll walks a snapshot of the record, and RefreshProduct fetches
 * one product's definitions and writes its files. Since the fetch runs without the state lock, the
 * record is loaded again under it and compared with the snapshot before the write. A failing
 * product does not stop the others; the failures come back as one error.
 */
#include "refresh/refresh.hpp"

#include <string>
#include <vector>

#include "clientconfig/clientconfig.hpp"
#include "common/try.hpp"
#include "debug/debug.hpp"
#include "enable/enable.hpp"
#include "imds/imds.hpp"

namespace refresh {
namespace {

constexpr const char* kLongHelp =
    "Refresh all products that have been previously enabled on this host.\n\n"
    "This command regenerates the repository configuration files for all enabled\n"
    "products based on the current host configuration and the latest metadata from\n"
    "the quarn server.\n\n"
    "AUTOMATIC REFRESH:\n"
    "The quarn client includes a systemd timer (quarn-refresh.timer) that\n"
    "automatically runs this command every 7 days to keep enabled products\n"
    "up-to-date.\n\n"
    "Check timer status:\n"
    "  sudo systemctl status quarn-refresh.timer\n\n"
    "View timer schedule:\n"
    "  sudo systemctl list-timers quarn-refresh.timer\n\n"
    "Disable the timer:\n"
    "  sudo systemctl disable --now quarn-refresh.timer\n\n"
    "You can run this command manually at any time to force an immediate refresh.";

// True when the record still holds the product `id` with the options
// `stored`, as read before the definitions were fetched.
common::Result<bool> StillRecorded(const host::Host& h, const std::string& id,
                                   const clientconfig::EnableOptions& stored) {
    auto cfg = h.config.Load();
    if (!cfg) return common::Wrapf("failed to load config: ", cfg.error());
    auto now = cfg->EnabledProducts.find(id);
    // The id alone is not enough: if the snapshot had the repository a and an enable has since
    // stored a and b, the answer is false.
    return now != cfg->EnabledProducts.end() && now->second == stored;
}

// Rewrites one product's files with its stored options; scripts never run.
// The definitions are fetched without the lock; under it, a product that a
// concurrent disable removed is not brought back, and one that a concurrent
// enable changed keeps the files that enable wrote.
common::Status RefreshProduct(const host::Host& h, client::API& api, const std::string& id,
                              const clientconfig::EnableOptions& stored) {
    h.io.out("Refreshing product: " + id + "\n");
    // The selection is made on a copy, because `stored` must stay as it was read for the
    // comparison in StillRecorded.
    clientconfig::EnableOptions opts = stored;
    TRY(enable::SelectProducts(opts, {id}));
    TRY_ASSIGN(auto products, enable::getDNFProductMap(api, opts, h.run));

    // Held from the check to the end of the write; checking before locking would let a disable
    // slip in between, and its product's files would come back.
    TRY_ASSIGN(auto lock, host::LockState(h));
    TRY_ASSIGN(auto recorded, StillRecorded(h, id, stored));
    // Ends as success, so RefreshAll counts no failure for a product that another run has taken
    // over.
    if (!recorded) {
        debug::Printf("product %s changed by another run meanwhile, its files are left as they are\n", id);
        return common::Ok();
    }
    return enable::writeDNFRepositoryFiles(h, products, opts, false);
}

// One error for the products that failed, of the first one's fault.
common::Error Failures(const std::vector<common::Error>& failures) {
    std::string joined;
    for (size_t i = 0; i < failures.size(); ++i) joined += (i ? "\n" : "") + failures[i].Message();
    // front() needs a non-empty list, which RefreshAll makes sure of. The joined error is a new
    // one without a cause, so the fault kind has to be copied over.
    return common::Error("failed to enable some products: " + joined).MarkFault(failures.front().FaultKind());
}

common::Status RefreshAll(const host::Host& h, client::API& api, status::Journal& journal) {
    // Read without the lock, this snapshot steers the whole loop: a product enabled later is not
    // visited, and one changed or removed later is caught by StillRecorded.
    auto cfg = h.config.Load();
    if (!cfg) return common::Wrapf("failed to load config: ", cfg.error());
    if (cfg->EnabledProducts.empty()) {
        h.io.out("No products are currently enabled\n");
        return common::Ok();
    }

    // Called once for the whole loop, ahead of the first fetch.
    imds::CollectAndSetIMDS();
    h.io.out("Refreshing " + std::to_string(cfg->EnabledProducts.size()) + " product(s)...\n\n");

    std::vector<common::Error> failures;
    for (const auto& [id, stored] : cfg->EnabledProducts) {
        auto st = RefreshProduct(h, api, id, stored);
        // Journaled before the outcome is tested, so successes and failures both get an entry.
        journal.Product(id, status::Now(), st);
        if (!st) {
            h.io.out(id + ": Error on refresh\n");
            failures.push_back(common::Error::Wrap("failed to refresh product " + id + ": ", st.error()));
        }
    }
    if (!failures.empty()) return common::Fail(Failures(failures));
    h.io.out("\nAll products have been refreshed successfully\n");
    return common::Ok();
}

}  // namespace

common::Status Refresh(const host::Host& h, client::API& api, status::Journal& journal) {
    const auto start = status::Now();
    auto st = RefreshAll(h, api, journal);
    // Reached whatever RefreshAll returned, so a record that failed to load or holds no products
    // is journaled too.
    journal.Refresh(start, status::Now(), st);
    return st;
}

namespace {

class RefreshCommand : public cli::Command {
public:
    explicit RefreshCommand(const host::Host& h) : h_(h) {
        use = "refresh";
        shortHelp = "Refresh all configured products";
        longHelp = kLongHelp;
    }

private:
    common::Status Run(const cli::Args&) override {
        return host::RunRecorded(h_, "refresh", [this](status::Journal& journal) {
            // This client lives for one run; login instead passes Refresh the client that proved
            // the credentials.
            auto api = h_.newClient();
            return Refresh(h_, *api, journal);
        });
    }

    const host::Host& h_;
};

}  // namespace

std::unique_ptr<cli::Command> GetCommand(const host::Host& h) { return std::make_unique<RefreshCommand>(h); }

}  // namespace refresh
