#pragma once
// JSON read as events (nlohmann's SAX interface) rather than as a tree, from a
// whole text or from pieces of one as they arrive, so that a large answer is
// never held whole, neither as text nor as a tree.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace jsonread {

// The parser's error as messages show it: the parser's own text, which quotes
// the body where parsing stopped, escaped and cut as any server text.
common::Error SyntaxError(const std::exception& e);

// A receiver of the parser's events that keeps the verdict. Broken JSON wins
// over the reader's own failure (a member of the wrong type), as it does when
// a tree is read first and its records after: so a reader that fails goes on
// taking events, only to let the parser check the rest of the text.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
public:
    bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) final;

    // The syntax error, else the reader's own failure, else success.
    common::Status Outcome() const;

    // Forgets everything read so far: the text starts again.
    void Restart();

protected:
    // Records the reader's first failure; later ones are dropped.
    void Fail(common::Error e);
    bool Failed() const { return own_.has_value(); }
    // Drops what the reader built (Restart and a failure call it).
    virtual void Clear() = 0;

private:
    std::optional<common::Error> syntax_;
    std::optional<common::Error> own_;
};

// Reads the first JSON value of `text` (anything after it is ignored).
common::Status ParseText(std::string_view text, EventReader& reader);

// Reads the first JSON value of a text handed over in pieces. The parser pulls
// characters while the caller pushes pieces, so it runs on a thread of its
// own, and only one of the two runs at a time: Feed hands a piece over and
// returns once the parser has read all of it, where it lies, so the caller may
// reuse its buffer at once and no copy of the text is made.
class PushParser {
public:
    explicit PushParser(EventReader& reader);
    ~PushParser();
    PushParser(const PushParser&) = delete;
    PushParser& operator=(const PushParser&) = delete;

    // The next piece of the text. After the value is complete (or broken) the
    // rest is not looked at.
    void Feed(std::string_view piece);
    // The end of the text: the reader's outcome.
    common::Status Finish();

    // The parser's side of the hand-over (used by its input iterator).
    struct Handover {
        std::mutex m;
        std::condition_variable cv;
        std::string_view offered;
        bool hasOffer = false;
        bool holding = false;       // the parser is reading a piece
        bool closed = false;        // no more pieces come
        bool done = false;          // the parser has stopped
        const char* pos = nullptr;  // the parser's place in its piece
        const char* lim = nullptr;
        // Waits for the next piece; false at the end of the text.
        bool Refill();
    };

private:
    void Run();
    void Close();

    EventReader& reader_;
    Handover h_;
    std::optional<common::Error> broke_;  // the parser's thread ended without a verdict
    std::thread thread_;
};

}  // namespace jsonread
