#include "Connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "Frame.h"
#include "ProxyHeader.h"
#include "Server.h"

namespace plexaro::server {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using Event = ConnectionState::Event;

namespace {

// Frames waiting for a peer that does not read; past this the connection is dropped. (Its own
// requests wait long before this, see ServerOptions::outputPause; notices caused by other
// connections do not.)
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// A connection reads this much at a time while no long frame is under way, so that an idle one
// holds no more; a long frame is read in steps as large as what has come of it (up to
// kMaxRead), and the buffer shrinks back once the frame has gone.
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxRead = 64 * 1024;
constexpr std::size_t kKeepCapacity = 16 * 1024;
// Blank lines and skipped frames one connection may send in a second; one more and it is
// closed. (A host sends neither; a line feed now and then to keep the line open is far below.)
constexpr int kNoiseLines = 1024;
constexpr auto kNoisePeriod = std::chrono::seconds(1);
// A refused connection is told so within this, its handshake included, or closed regardless.
constexpr auto kRefusalTime = std::chrono::seconds(2);

std::string ErrorLine(std::string_view request, std::string_view code, std::string_view message) {
    return FrameText(ErrorFrame(request, code, message));
}

double MillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Bytes that held what a client sent (a password, perhaps) are overwritten before they are let go.
void Wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace

Connection::Connection(ConnectionOwner& owner, asio::io_context& loop, tcp::socket socket, asio::ip::address address,
                       bool refused)
    : owner_(owner),
      loop_(loop),
      transport_(std::move(socket), owner.Tls()),
      idle_(loop),
      handshake_(loop),
      address_(std::move(address)),
      refused_(refused) {
    session_.peer = address_.to_string();
}

Connection::~Connection() {
    if (state_.Open()) {
        Move(Event::Closed);
        Leave();
    }
    if (queuedBytes_ != 0) owner_.Queued(-static_cast<std::ptrdiff_t>(queuedBytes_));
    Wipe(input_);
}

void Connection::Start() {
    if (!state_.Open()) return;  // let go for a newcomer before it started
    // The login time runs from the arrival, the handshake included.
    arrived_ = SteadyClock::now();
    loginDeadline_ = arrived_ + owner_.options.loginTimeout;
    Move(Event::HandshakeBegun);
    if (transport_.Secure()) {
        // A peer that never finishes its handshake (or speaks plain text, which fails it at
        // once) does not hold its place for long, and one that has not even begun it for less.
        const auto limit = refused_ ? std::min<SteadyClock::duration>(kRefusalTime, owner_.options.handshakeTimeout)
                                    : SteadyClock::duration(owner_.options.handshakeTimeout);
        const bool checkSilence = !refused_ && owner_.options.silentTimeout < owner_.options.handshakeTimeout;
        handshake_.expires_after(checkSilence ? SteadyClock::duration(owner_.options.silentTimeout) : limit);
        handshake_.async_wait([self = shared_from_this(), checkSilence, limit](const asio::error_code& error) {
            if (error || self->state_.state() != ConnectionState::State::Handshaking) return;
            if (!checkSilence || !self->transport_.Begun()) {
                self->Close();
                return;
            }
            self->handshake_.expires_at(self->arrived_ + limit);
            self->handshake_.async_wait([self](const asio::error_code& late) {
                if (!late && self->state_.state() == ConnectionState::State::Handshaking) self->Close();
            });
        });
    }
    transport_.AsyncHandshake([self = shared_from_this()](const asio::error_code& error) {
        self->handshake_.cancel();
        if (self->state_.state() != ConnectionState::State::Handshaking) return;
        if (error) {
            self->Close();
            return;
        }
        self->Move(Event::Secured);
        self->Serve();
    });
}

std::string NoticeKey(const std::string& frame) {
    const Json notice = Json::parse(frame, nullptr, false);
    if (!notice.is_object()) return frame;
    std::string key;
    for (const char* name : {"Content", "Sender", "GroupID", "Change", "UserID"}) {
        const auto entry = notice.find(name);
        if (entry != notice.end() && entry->is_string()) key += entry->get<std::string>();
        key += '\x1f';
    }
    return key;
}

// While a request of this connection runs, its reply may have been read before that change: the
// notice waits until the reply is queued, so that the newer state arrives last. A notice about
// the same thing as one that still waits to go out takes its place at the end of the queue: a
// burst of changes (a department added member by member, a group renamed back and forth) then
// costs a slow reader one frame, not one per change, and the newest state comes last.
void Connection::Notify(const std::string& frame, const std::string& key) {
    // The account was disabled: the connection says so and closes.
    const bool closing = frame == DisabledNotice();
    if (busy_) {
        std::erase_if(held_, [&](const auto& held) { return held.second == key; });
        held_.emplace_back(frame, key);
        closeAfterRequest_ = closeAfterRequest_ || closing;
    } else {
        QueueNotice(frame, key);
        if (closing) CloseWhenSent();
    }
}

void Connection::QueueNotice(std::string frame, const std::string& key) {
    if (const auto older = unsentNotices_.find(key); older != unsentNotices_.end()) {
        // Left in place, empty: WriteAll skips it.
        Count(-static_cast<std::ptrdiff_t>(older->second->bytes.size()));
        older->second->bytes.clear();
        unsentNotices_.erase(older);
    }
    const std::size_t before = pending_.size();
    Send(std::move(frame));
    if (pending_.size() > before) unsentNotices_[key] = &pending_.back();
}

void Connection::Drain() {
    if (!state_.Serving()) {
        // Not secured yet: nothing of it to finish.
        if (state_.Open() && state_.state() != ConnectionState::State::Closing) Close();
        return;
    }
    Move(Event::Drain);
    Wipe(input_);
    start_ = scanned_ = 0;
    if (!busy_) CloseWhenSent();
}

void Connection::Close() {
    if (!state_.Open()) return;
    Move(Event::Closed);
    gone_ = true;
    idle_.cancel();
    handshake_.cancel();
    transport_.Close();
    for (Outgoing& frame : pending_) Settle(frame, false);
    pending_.clear();
    unsentNotices_.clear();
    // What the peer will never get is let go now (the frames being written when their write ends).
    Count(-static_cast<std::ptrdiff_t>(queuedBytes_));
    Leave();
}

void Connection::Move(Event event) {
    state_.On(event);
    silent_.store(state_.Silent(), std::memory_order_relaxed);
}

void Connection::Serve() {
    if (refused_) {
        owner_.log.Request("", "", "busy", 0);
        Send(ErrorLine("", "busy", "the server has as many connections as it takes"));
        CloseWhenSent();
        return;
    }
    lastActivity_ = SteadyClock::now();
    ArmTimer();
    ProcessNext();
}

// Leaves the server's registers (once, as it closes): its own entries only, never a search.
void Connection::Leave() {
    SetWaiting(false);
    if (!refused_) owner_.Left(*this);
    owner_.SocketClosed(refused_);
}

void Connection::Count(std::ptrdiff_t bytes) {
    queuedBytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(queuedBytes_) + bytes);
    owner_.Queued(bytes);
}

// Queues a frame (without its line feed); outcome is logged once it is sent or lost.
void Connection::Send(std::string frame, std::optional<Outcome> outcome) {
    if (!state_.Open() || state_.state() == ConnectionState::State::Closing) {
        if (outcome) owner_.log.Request(outcome->account, outcome->action, outcome->result,
                                        MillisecondsSince(outcome->started), outcome->detail, false);
        return;
    }
    frame.push_back('\n');
    Count(static_cast<std::ptrdiff_t>(frame.size()));
    pending_.push_back(Outgoing{std::move(frame), std::move(outcome)});
    if (queuedBytes_ > kMaxQueuedBytes) {
        owner_.log.Note("a connection that does not read its answers is closed");
        Close();
        return;
    }
    if (!writing_) WriteAll();
}

void Connection::Settle(Outgoing& frame, bool delivered) {
    if (!frame.outcome) return;
    const Outcome& o = *frame.outcome;
    owner_.log.Request(o.account, o.action, o.result, MillisecondsSince(o.started), o.detail, delivered);
    frame.outcome.reset();
}

// Sends what is queued and closes once all of it is out.
void Connection::CloseWhenSent() {
    if (!state_.Open()) return;
    Move(Event::CloseWhenSent);
    if (!writing_) Close();
}

void Connection::WriteAll() {
    writing_ = true;
    sending_.clear();
    // Everything queued goes out now, but the notices a newer one replaced.
    unsentNotices_.clear();
    while (!pending_.empty()) {
        if (!pending_.front().bytes.empty()) sending_.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(sending_.size());
    for (const Outgoing& frame : sending_) buffers.push_back(asio::buffer(frame.bytes));
    transport_.AsyncWrite(buffers, [self = shared_from_this()](const asio::error_code& error, std::size_t) {
        const bool open = self->state_.Open();
        for (Outgoing& frame : self->sending_) {
            if (open) self->Count(-static_cast<std::ptrdiff_t>(frame.bytes.size()));
            self->Settle(frame, !error);
        }
        self->sending_.clear();
        self->writing_ = false;
        if (error) {
            self->Close();
        } else if (!open) {
            return;
        } else if (!self->pending_.empty()) {
            self->WriteAll();
        } else if (self->state_.state() == ConnectionState::State::Closing) {
            self->Close();
        }
        // Requests held while this output was queued may go on.
        self->ProcessNext();
    });
}

// True (and counted) while this connection's requests wait for its output to drain: more than
// outputPause queued for it, or anything at all while all connections together are over the
// output budget. A write is under way in both cases, and its end looks again.
bool Connection::OutputWaits() {
    const ServerOptions& options = owner_.options;
    const bool waits = queuedBytes_ > options.outputPause ||
                       (queuedBytes_ > 0 && owner_.QueuedTotal() > options.outputBudget);
    SetWaiting(waits);
    return waits;
}

void Connection::SetWaiting(bool waiting) {
    if (waiting == waiting_) return;
    waiting_ = waiting;
    owner_.Waiting(waiting);
}

std::size_t Connection::FrameLimit() const {
    const ServerOptions& options = owner_.options;
    return state_.SignedIn() ? options.maxFrame : std::min(options.maxFrame, options.maxFrameBeforeLogin);
}

void Connection::ReadMore() {
    if (reading_ || !state_.Serving()) return;
    reading_ = true;
    // Straight into the input's end: what is kept of it is a frame not yet whole.
    const std::size_t kept = input_.size();
    const std::size_t size = std::clamp(kept, kReadSize, kMaxRead);
    Reserve(kept + size);
    input_.resize(kept + size);
    transport_.AsyncReadSome(asio::buffer(input_.data() + kept, size),
                             [self = shared_from_this(), kept](const asio::error_code& error, std::size_t size) {
                                 self->reading_ = false;
                                 self->input_.resize(kept + size);
                                 if (!self->state_.Open()) return;
                                 if (!self->heard_ && !self->transport_.Secure() &&
                                     StartsWithProxySignature(self->input_)) {
                                     // Only the balancers the server is told of may say who the client is.
                                     self->owner_.log.Note("a PROXY header from an address that is no balancer: closed");
                                     self->Close();
                                     return;
                                 }
                                 if (size > 0) self->heard_ = true;
                                 if (error == asio::error::eof) {
                                     self->peerDone_ = true;
                                 } else if (error) {
                                     self->Close();
                                     return;
                                 }
                                 if (self->state_.state() == ConnectionState::State::Draining) {
                                     Wipe(self->input_);
                                     self->start_ = self->scanned_ = 0;
                                 } else {
                                     self->lastActivity_ = SteadyClock::now();
                                 }
                                 self->ProcessNext();
                             });
}

// Makes room for size bytes of input; a buffer let go is wiped first.
void Connection::Reserve(std::size_t size) {
    if (size <= input_.capacity()) return;
    std::string bigger;
    bigger.reserve(std::max(input_.capacity() * 2, size));
    bigger.append(input_);
    Wipe(input_);
    input_.swap(bigger);
}

// Drops what has been handled (once per read, not once per line), leaving none of it behind in
// the buffer, and lets a buffer that grew for a long frame go.
void Connection::Compact() {
    const std::size_t rest = input_.size() - start_;
    if (start_ > 0) {
        std::memmove(input_.data(), input_.data() + start_, rest);
        sodium_memzero(input_.data() + rest, start_);
        input_.resize(rest);
        scanned_ -= start_;
        start_ = 0;
    }
    if (input_.capacity() > kKeepCapacity && rest <= kReadSize) {
        std::string smaller(input_);
        Wipe(input_);
        input_.swap(smaller);
    }
}

void Connection::TooLarge(std::size_t limit) {
    const std::string message =
        state_.SignedIn() ? "the frame is larger than " + std::to_string(limit) + " bytes and was skipped"
                          : "the frame is larger than " + std::to_string(limit) +
                                " bytes, the most before \"Login\", and was skipped";
    Send(ErrorLine("", "too-large", message),
         Outcome{session_.account.value_or(""), "", "too-large", "", SteadyClock::now()});
}

// Counts a blank line or a skipped frame. False, and the connection closing, when it has sent
// more of them within a second than kNoiseLines.
bool Connection::Noise() {
    // The time of the last read (or reply) is near enough, and a clock call per line is not
    // free when a read holds thousands of them.
    const auto now = lastActivity_;
    if (now - noiseSince_ >= kNoisePeriod) {
        noiseSince_ = now;
        noise_ = 0;
    }
    if (++noise_ <= kNoiseLines) return true;
    Send(ErrorLine("", "flood",
                   "the connection sent more than " + std::to_string(kNoiseLines) +
                       " blank lines or oversized frames in a second and is closed"),
         Outcome{session_.account.value_or(""), "", "flood", "", now});
    CloseWhenSent();
    return false;
}

// Takes the next complete line, if any, and hands it to a worker (or answers it here);
// otherwise reads on.
void Connection::ProcessNext() {
    while (!busy_ && !reading_ && state_.Serving()) {
        if (OutputWaits()) return;
        const std::size_t limit = FrameLimit();
        if (discarding_) {
            // The rest of a frame over the limit, up to its line feed.
            const std::size_t end = input_.find('\n', start_);
            if (end == std::string::npos) {
                Wipe(input_);
                start_ = scanned_ = 0;
                ReadOrFinish();
                return;
            }
            start_ = scanned_ = end + 1;
            discarding_ = false;
            continue;
        }
        const std::size_t end = input_.find('\n', scanned_);
        if (end == std::string::npos) {
            scanned_ = input_.size();
            const std::size_t partial = input_.size() - start_;
            // One byte more may be the CR of a frame at the limit.
            if (partial > limit && !(partial == limit + 1 && input_.back() == '\r')) {
                Wipe(input_);
                start_ = scanned_ = 0;
                discarding_ = true;
                if (!Noise()) return;
                TooLarge(limit);
                continue;
            }
            ReadOrFinish();
            return;
        }
        std::string_view line(input_.data() + start_, end - start_);
        start_ = scanned_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > limit) {
            if (!Noise()) return;
            TooLarge(limit);
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {  // blank lines carry nothing
            if (!Noise()) return;
            continue;
        }
        Dispatch(std::string(line));
    }
}

void Connection::ReadOrFinish() {
    Compact();
    if (peerDone_) {
        CloseWhenSent();
    } else {
        ReadMore();
    }
}

void Connection::Dispatch(std::string line) {
    const auto started = SteadyClock::now();
    // "Ping" needs neither the store nor a worker: answered here, it stays quick whatever the
    // workers are doing.
    if (std::optional<Reply> now = owner_.service.Immediate(session_, line)) {
        Wipe(line);
        Deliver(std::move(*now), started);
        return;
    }
    busy_ = true;
    Move(Event::RequestBegun);
    WatchForReset();
    asio::post(owner_.workers, [self = shared_from_this(), line = std::move(line), started]() mutable {
        // The connection went while this waited: nothing of it is done.
        if (self->gone_) {
            Wipe(line);
            return;
        }
        Reply reply = self->owner_.service.Handle(self->session_, line);
        if (reply.passwordCheck) {
            self->CheckPassword(std::move(line), started);
            return;
        }
        Wipe(line);
        self->Done(std::move(reply), started);
    });
}

// Nothing is read while a request waits or runs, so a peer that resets the connection meanwhile
// would go unnoticed: the socket's error is watched instead, and a reset closes the connection
// at once, so that its waiting request is dropped, not run.
void Connection::WatchForReset() {
    if (watching_ || !state_.Open()) return;
    watching_ = true;
    transport_.Socket().async_wait(tcp::socket::wait_error, [self = shared_from_this()](const asio::error_code& error) {
        self->watching_ = false;
        if (error || !self->state_.Open()) return;
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::getsockopt(self->transport_.Socket().native_handle(), SOL_SOCKET, SO_ERROR, &failure, &size) == 0 &&
            failure != 0) {
            self->Close();
            return;
        }
        // Urgent data or a spurious wake-up: still there.
        if (self->busy_) self->WatchForReset();
    });
}

// A "Login": its password is checked on the hashing pool, or refused at once when too many
// checks are waiting already. (On a worker.)
void Connection::CheckPassword(std::string line, SteadyClock::time_point started) {
    auto shared = std::make_shared<std::string>(std::move(line));
    const bool taken = owner_.hashing.TryPost([self = shared_from_this(), shared, started] {
        if (self->gone_) {
            Wipe(*shared);
            return;
        }
        Reply reply = self->owner_.service.SignIn(self->session_, *shared);
        Wipe(*shared);
        self->Done(std::move(reply), started);
    });
    if (taken) return;
    Wipe(*shared);
    Reply busy;
    busy.account = session_.account.value_or("");
    busy.action = "Login";
    busy.result = "busy";
    busy.frames.push_back(ErrorLine("Login", "busy", "the server is checking too many sign-ins; try again shortly"));
    Done(std::move(busy), started);
}

// From a worker: back to the event loop with the reply. The change is committed: the other
// instances hear of its notices now.
void Connection::Done(Reply reply, SteadyClock::time_point started) {
    owner_.PublishNotices(reply.notices);
    asio::post(loop_, [self = shared_from_this(), reply = std::move(reply), started]() mutable {
        self->Finish(std::move(reply), started);
    });
}

void Connection::Finish(Reply reply, SteadyClock::time_point started) {
    busy_ = false;
    lastActivity_ = SteadyClock::now();
    if (!state_.Open()) {
        owner_.log.Request(reply.account, reply.action, reply.result, MillisecondsSince(started), reply.detail,
                           false);
        for (const auto& [account, frame] : reply.notices) owner_.Deliver(account, frame, this);
        return;
    }
    const bool wasSignedIn = state_.SignedIn();
    Move(session_.account ? Event::SignedIn : Event::Rejected);
    if (!wasSignedIn && state_.SignedIn()) owner_.SignedIn(*this);
    for (const auto& [account, frame] : reply.notices) owner_.Deliver(account, frame, this);
    const bool close = reply.close;
    Deliver(std::move(reply), started);
    for (auto& [frame, key] : held_) QueueNotice(std::move(frame), key);
    held_.clear();
    if (close || closeAfterRequest_ || state_.state() == ConnectionState::State::Draining) {
        CloseWhenSent();
        return;
    }
    // The timer of a connection not signed in was set a whole idle period on while the request
    // ran: its login deadline comes first.
    if (!state_.SignedIn()) ArmTimer();
    ProcessNext();
}

// Queues the reply's frames; its log line follows the closing frame's fate.
void Connection::Deliver(Reply reply, SteadyClock::time_point started) {
    Outcome outcome{reply.account, reply.action, reply.result, reply.detail, started};
    if (reply.frames.empty()) {
        owner_.log.Request(outcome.account, outcome.action, outcome.result, MillisecondsSince(started),
                           outcome.detail);
        return;
    }
    for (std::size_t i = 0; i + 1 < reply.frames.size(); ++i) Send(std::move(reply.frames[i]));
    Send(std::move(reply.frames.back()), std::move(outcome));
}

// Not signed in past its login deadline, or silent past the deadline for a first byte.
bool Connection::Late(SteadyClock::time_point now) const {
    if (state_.SignedIn()) return false;
    return now >= loginDeadline_ || (!heard_ && now >= arrived_ + owner_.options.silentTimeout);
}

void Connection::ArmTimer() {
    // While a request runs, its idle period may have passed already: look again a period on.
    const auto timeout = owner_.options.idleTimeout;
    auto at = busy_ ? SteadyClock::now() + timeout : lastActivity_ + timeout;
    if (!state_.SignedIn() && !busy_) {
        at = std::min(at, loginDeadline_);
        if (!heard_) at = std::min(at, arrived_ + owner_.options.silentTimeout);
    }
    idle_.expires_at(at);
    idle_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->OnTimer();
    });
}

void Connection::OnTimer() {
    if (!state_.Open()) return;
    const auto now = SteadyClock::now();
    const bool late = Late(now);
    if (busy_ || (!late && now < lastActivity_ + owner_.options.idleTimeout)) {
        ArmTimer();
        return;
    }
    if (state_.state() == ConnectionState::State::Closing) {
        // Its last frames have not gone out in a whole period: the peer does not read.
        owner_.log.Note("a connection that does not read its answers is closed");
        Close();
        return;
    }
    const char* code = late ? "login-timeout" : "idle-timeout";
    const char* message = !late    ? "the connection was idle too long and is closed"
                          : heard_ ? "the connection did not sign in in time and is closed"
                                   : "the connection sent nothing in time and is closed";
    Send(ErrorLine("", code, message), Outcome{session_.account.value_or(""), "", code, "", now});
    CloseWhenSent();
    if (state_.Open()) {
        // One more period for the answers still queued, then it goes regardless.
        lastActivity_ = now;
        loginDeadline_ = now + owner_.options.loginTimeout;
        heard_ = true;
        ArmTimer();
    }
}

}  // namespace plexaro::server
