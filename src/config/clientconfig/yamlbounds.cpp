#include "clientconfig/yamlbounds.hpp"

#include <exception>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace clientconfig {
namespace {

// What a value costs once every alias in it is walked.
struct Cost {
    size_t values = 0;
    size_t bytes = 0;
};

struct OverBound {
    std::string what;
    YAML::Mark mark;
};

class Counter : public YAML::EventHandler {
public:
    explicit Counter(const YamlBounds& b) : bounds_(b) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& m, YAML::anchor_t anchor) override { Leaf(m, anchor, {1, 0}); }
    void OnAlias(const YAML::Mark& m, YAML::anchor_t anchor) override {
        // The reader walks the repeated value again, whole.
        auto it = anchored_.find(anchor);
        Leaf(m, 0, it == anchored_.end() ? Cost{1, 0} : it->second);
    }
    void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        Leaf(m, anchor, {1, value.size()});
    }
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        Open(m, anchor);
    }
    void OnSequenceEnd() override { Close(); }
    void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        Open(m, anchor);
    }
    void OnMapEnd() override { Close(); }

private:
    struct Level {
        YAML::Mark mark;
        YAML::anchor_t anchor;
        Cost cost;
    };

    void Open(const YAML::Mark& m, YAML::anchor_t anchor) {
        if (open_.size() >= bounds_.maxDepth)
            throw OverBound{"nested deeper than " + std::to_string(bounds_.maxDepth) + " levels", m};
        Count(m, {1, 0});  // the list or mapping itself, counted where it starts
        open_.push_back({m, anchor, {1, 0}});
    }

    void Leaf(const YAML::Mark& m, YAML::anchor_t anchor, Cost c) {
        Count(m, c);
        Finish(anchor, c);
    }

    void Close() {
        const Level done = open_.back();
        open_.pop_back();
        Finish(done.anchor, done.cost);
    }

    // A value is finished: `whole` is it with everything in it, which its
    // parent and any alias of it repeat.
    void Finish(YAML::anchor_t anchor, Cost whole) {
        if (anchor != 0) anchored_[anchor] = whole;
        if (open_.empty()) return;
        open_.back().cost.values += whole.values;
        open_.back().cost.bytes += whole.bytes;
    }

    // What the reader walks for the value at `m`, added to the document's total.
    void Count(const YAML::Mark& m, Cost c) {
        total_.values += c.values;
        total_.bytes += c.bytes;
        if (total_.values > bounds_.maxValues)
            throw OverBound{"more than " + std::to_string(bounds_.maxValues) +
                                " values (an alias counts as what it repeats); a configuration holds far fewer",
                            m};
        if (total_.bytes > bounds_.maxTextBytes)
            throw OverBound{"more than " + std::to_string(bounds_.maxTextBytes >> 10) +
                                " KiB of text (an alias counts as what it repeats); a configuration holds far less",
                            m};
    }

    const YamlBounds& bounds_;
    std::vector<Level> open_;
    std::map<YAML::anchor_t, Cost> anchored_;
    Cost total_;
};

// The reader's scanner reads ahead while a flow entry may still turn out to
// be a key ("[[a, a, ...]]" holds every token of the inner list, a few
// hundred bytes each). Every token it can hold starts at one of these
// characters, so their number bounds what it holds; quoted text is counted
// too, which only overestimates.
size_t StructureCharacters(std::string_view text) {
    size_t n = 0;
    for (char c : text) {
        if (std::string_view(",[{:&*!?\"'").find(c) != std::string_view::npos) ++n;
    }
    return n;
}

}  // namespace

common::Status CheckYamlBounds(std::string_view text, const YamlBounds& bounds) {
    if (StructureCharacters(text) > bounds.maxValues)
        return common::Fail(
            "yaml: more than " + std::to_string(bounds.maxValues) +
            " of the characters that make its structure (,[{:&*!?\"'); a configuration holds far fewer");
    std::istringstream in{std::string(text)};
    try {
        YAML::Parser parser(in);
        Counter counter(bounds);
        parser.HandleNextDocument(counter);  // the reader reads the first document only
    } catch (const OverBound& e) {
        return common::Fail("yaml: error at line " + std::to_string(e.mark.line + 1) + ", column " +
                            std::to_string(e.mark.column + 1) + ": " + e.what);
    } catch (const YAML::Exception& e) {
        return common::Fail(std::string(e.what()));
    } catch (const std::exception& e) {
        return common::Fail(std::string("yaml: ") + e.what());
    }
    return common::Ok();
}

}  // namespace clientconfig
