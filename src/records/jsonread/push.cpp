/*
 * Runs nlohmann's pull-style parser over text that arrives by push. The parser sits on its own
 * thread and draws characters through PieceIterator; when a piece runs out, Refill and Feed trade
 * the turn under one mutex and condition variable. Events go to the EventReader, which keeps the
 * verdict. Finish closes the input and joins the thread before it reads any result, so it comes
 * after the last Feed.
 */
#include "jsonread/push.hpp"

#include <iterator>
#include <system_error>

#include "text/escape.hpp"

namespace jsonread {
namespace {

// The parser's input: the pieces handed over, one after another. Compared
// only with the default-made end, which it equals once no piece is left.
class PieceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    PieceIterator() = default;
    explicit PieceIterator(PushParser::Handover* h) : h_(h) {}

    char operator*() const { return *h_->pos; }
    PieceIterator& operator++() {
        ++h_->pos;
        return *this;
    }
    PieceIterator operator++(int) {
        PieceIterator before = *this;
        ++h_->pos;
        return before;
    }
    friend bool operator==(const PieceIterator& a, const PieceIterator& b) {
        const PieceIterator& live = a.h_ != nullptr ? a : b;
        return live.h_ == nullptr || live.AtEnd();
    }

private:
    bool AtEnd() const {
        // Both pointers start null, so the first comparison already waits for a piece. Pieces join
        // up here without a seam: "[1" then "2]" reads as [12].
        while (h_->pos == h_->lim)
            if (!h_->Refill()) return true;
        return false;
    }

    PushParser::Handover* h_ = nullptr;
};

}  // namespace

common::Error SyntaxError(const std::exception& e) { return common::Error(text::ServerText(e.what())); }

bool EventReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_ = SyntaxError(ex);
    // False stops the parser; the result of sax_parse can be ignored because Outcome reports the
    // error stored here.
    return false;
}

common::Status EventReader::Outcome() const {
    if (syntax_) return common::Fail(*syntax_);
    if (own_) return common::Fail(*own_);
    return common::Ok();
}

void EventReader::Restart() {
    syntax_.reset();
    own_.reset();
    Clear();
}

void EventReader::Fail(common::Error e) {
    if (own_) return;
    own_ = std::move(e);
    Clear();
}

common::Status ParseText(std::string_view text, EventReader& reader) {
    try {
        nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader, nlohmann::json::input_format_t::json,
                                  false);
    } catch (const std::exception& e) {
        return common::Fail(SyntaxError(e));
    }
    return reader.Outcome();
}

bool PushParser::Handover::Refill() {
    std::unique_lock lock(m);
    // Being called means the last piece is used up, so Feed is released before this thread waits;
    // otherwise each side would wait for the other.
    holding = false;
    cv.notify_all();
    cv.wait(lock, [&] { return hasOffer || closed; });
    if (!hasOffer) return false;
    pos = offered.data();
    lim = pos + offered.size();
    hasOffer = false;
    holding = true;
    return true;
}

PushParser::PushParser(EventReader& reader) : reader_(reader) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        broke_ = common::Error(std::string("cannot start the JSON reader: ") + e.what());
        // With no thread to take pieces, done makes Feed return at once, and Finish reports
        // broke_.
        h_.done = true;
    }
}

PushParser::~PushParser() { Close(); }

void PushParser::Run() {
    try {
        nlohmann::json::sax_parse(PieceIterator(&h_), PieceIterator(), &reader_, nlohmann::json::input_format_t::json,
                                  false);
    } catch (const std::exception& e) {
        broke_ = SyntaxError(e);
    }
    std::lock_guard lock(h_.m);
    h_.done = true;
    h_.holding = false;
    h_.cv.notify_all();
}

void PushParser::Feed(std::string_view piece) {
    if (piece.empty()) return;
    std::unique_lock lock(h_.m);
    if (h_.done) return;
    h_.offered = piece;
    h_.hasOffer = true;
    h_.cv.notify_all();
    // hasOffer drops as soon as the piece is taken, while its buffer is still being read; holding
    // covers that time.
    h_.cv.wait(lock, [&] { return (!h_.hasOffer && !h_.holding) || h_.done; });
    h_.hasOffer = false;  // a parser that stopped never takes it
}

void PushParser::Close() {
    {
        // The lock ends with this block, before the join: the parser's thread needs the mutex to
        // finish.
        std::lock_guard lock(h_.m);
        h_.closed = true;
        h_.cv.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

common::Status PushParser::Finish() {
    Close();
    if (broke_) return common::Fail(*broke_);
    return reader_.Outcome();
}

}  // namespace jsonread
