/*
 * Serves the camera page, JPEG frames and counters over HTTP, plain or TLS. The accept loop in
 * DemoServer gives each socket to a new Session on a strand of its own; the session reads a
 * request, routes it by path, writes the response and reads again, until an error or the end of
 * keep-alive closes it. Sessions share one ServerState, whose counters are atomic and whose frame
 * cache is guarded by frameCacheLock. A session stays alive through the shared_ptr held by its
 * pending handler.
 */
#include "demo_server.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "camera_page.h"
#include "frame_maker.h"
#include "tls_context.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The member options is declared before frameCounters, so the array can be sized from it after
// opts has been moved away. At least one slot is allocated, even with no cameras.
ServerState::ServerState(ServerOptions opts)
    : options(std::move(opts)),
      frameCounters(new std::atomic<std::uint64_t>[std::max(options.cameras, 1)]),
      started(std::chrono::steady_clock::now()) {
    for (int i = 0; i < std::max(options.cameras, 1); ++i) {
        frameCounters[i] = 0;
    }
}

bool ServerState::credentialsMatch(std::string_view user, std::string_view password) const {
    return user == options.user && password == options.password;
}

std::string ServerState::statsText() const {
    std::string text = "pages " + std::to_string(pageRequests.load()) + "\n";
    for (int i = 0; i < options.cameras; ++i) {
        text += "camera " + std::to_string(i + 1) + " " + std::to_string(frameCounters[i].load()) +
                "\n";
    }
    return text;
}

// Hands out the cached picture even when it is stale, so the caller draws only when nothing is
// cached yet. Several first requests at once may each draw, since the lock is not held while
// drawing.
std::shared_ptr<const std::string> ServerState::currentFrame(int cameraId, int width, int height) {
    {
        std::lock_guard<std::mutex> lock(frameCacheLock);
        CachedFrame& cached = frameCache[{cameraId, width, height}];
        if (cached.jpeg) {
            // The rendering flag keeps a second request from queuing the same picture again. With
            // a picture made at 1000 ms, a request at 1039 just gets it; one at 1040 gets it too
            // but starts the next.
            if (elapsedMs() - cached.madeAtMs >= kFrameIntervalMs && !cached.rendering && post) {
                cached.rendering = true;
                post([this, cameraId, width, height] { renderFrame(cameraId, width, height); });
            }
            return cached.jpeg;
        }
    }
    return renderFrame(cameraId, width, height);  // the first picture at this size
}

std::shared_ptr<const std::string> ServerState::renderFrame(int cameraId, int width, int height) {
    const std::uint32_t now = elapsedMs();
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(frameCacheLock);
        // Each drawing takes its number under the lock before it starts. If two overlap as 1 and
        // 2, only 2 is stored, in whichever order they finish; 1 still goes to its caller.
        number = ++frameCache[{cameraId, width, height}].number;
    }
    FrameScene scene;
    scene.width = width;
    scene.height = height;
    scene.cameraId = cameraId;
    scene.caption = demoCamera(cameraId).latinName;
    scene.frameNumber = number;
    scene.timeMs = now;
    // The maker reuses its buffers, so each thread has its own, and the picture is copied out
    // before that thread's next makeFrame overwrites it.
    thread_local FrameMaker maker;
    const std::vector<std::uint8_t>& made = maker.makeFrame(scene);
    auto jpeg = std::make_shared<const std::string>(made.begin(), made.end());
    std::lock_guard<std::mutex> lock(frameCacheLock);
    CachedFrame& cached = frameCache[{cameraId, width, height}];
    cached.rendering = false;
    if (cached.number == number) {  // a later picture made meanwhile stays
        cached.madeAtMs = now;
        cached.jpeg = jpeg;
    }
    return jpeg;
}

std::uint32_t ServerState::elapsedMs() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Wraps after about 49.7 days; the unsigned subtraction in currentFrame still gives the right
    // age across the wrap.
    return static_cast<std::uint32_t>(ms.count());
}

// One pass from left to right, so decoded text is not decoded again: "%2541" becomes "%41". An
// escape cut short by the end, such as "%4", is copied as it is.
std::string percentDecode(std::string_view text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Splits at '&' and '=' before decoding, so an escaped "%26" inside a value does not end it. The
// first matching field wins. present tells a key without a value, as in "a&b=2", from a missing
// one, since both return an empty string.
std::string queryValue(std::string_view query, std::string_view key, bool* present) {
    if (present) {
        *present = false;
    }
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = field.find('=');
        std::string_view name = field.substr(0, eq);
        if (percentDecode(name) == key) {
            if (present) {
                *present = true;
            }
            return eq == std::string_view::npos ? std::string()
                                                : percentDecode(field.substr(eq + 1));
        }
    }
    return {};
}

namespace {

using Response = http::response<http::string_body>;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One client connection, plain (beast::tcp_stream) or over TLS (TlsStream). Handlers run on
// the connection's strand, so a slow or silent client holds up nobody else.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... StreamArgs>
    Session(std::shared_ptr<ServerState> state, StreamArgs&&... streamArgs)
        : stream_(std::forward<StreamArgs>(streamArgs)...),
          timer_(stream_.get_executor()),
          state_(std::move(state)) {}

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            // A client that never finishes its handshake is not waited for.
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        // The limit covers only the handshake; if it stayed, an
                                        // idle keep-alive connection would be cut off as well.
                                        beast::get_lowest_layer(self->stream_).expires_never();
                                        if (ec) {
                                            self->close();
                                            return;
                                        }
                                        self->read();
                                    });
        } else {
            asio::dispatch(stream_.get_executor(),
                           beast::bind_front_handler(&Session::read, this->shared_from_this()));
        }
    }

  private:
    void read() {
        // The message has to be empty before each read, while buffer_ is kept because it may
        // already hold the start of the next request. The assignment also ends the life of views
        // into the old target.
        request_ = {};
        http::async_read(stream_, buffer_, request_,
                         beast::bind_front_handler(&Session::onRead, this->shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
        if (ec) {
            close();
            return;
        }
        std::string_view target(request_.target().data(), request_.target().size());
        std::size_t question = target.find('?');
        std::string_view path = target.substr(0, question);
        std::string_view query =
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

        if (request_.method() != http::verb::get) {
            send(htmlResponse(http::status::method_not_allowed,
                              messagePage("Ошибка", "Поддерживается только GET")));
        } else if (path == "/") {
            servePage(query);
        } else if (path == "/camera") {
            serveFrameRequest(query);
        } else if (path == "/stats") {
            serveStats();
        } else {
            send(
                htmlResponse(http::status::not_found, messagePage("Ошибка", "Нет такой страницы")));
        }
    }

    void serveStats() {
        http::response<http::string_body> res{http::status::ok, request_.version()};
        res.set(http::field::content_type, "text/plain");
        res.keep_alive(request_.keep_alive());
        res.body() = state_->statsText();
        res.prepare_payload();
        send(std::move(res));
    }

    void servePage(std::string_view query) {
        ++state_->pageRequests;
        const ServerOptions& o = state_->options;
        if (!state_->credentialsMatch(queryValue(query, "username"),
                                      queryValue(query, "password"))) {
            send(htmlResponse(http::status::forbidden, loginFailedPage()));
            return;
        }
        send(htmlResponse(http::status::ok,
                          cameraPage(o.cameras, o.fault != FaultMode::emptyList, o.longName)));
    }

    void serveFrameRequest(std::string_view query) {
        const ServerOptions& o = state_->options;
        std::string idText = queryValue(query, "id");
        int id = 0;
        auto [ptr, err] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        // The whole text must be a number: "2x" leaves ptr at the x and is refused, as is an empty
        // id. The range check matters beyond the answer, as id - 1 later indexes frameCounters.
        if (err != std::errc() || ptr != idText.data() + idText.size() || id < 1 ||
            id > o.cameras) {
            send(htmlResponse(http::status::not_found, messagePage("Ошибка", "Нет такой камеры")));
            return;
        }
        if (o.fault == FaultMode::stall) {
            // Read on, so a client that gives up is noticed, but never answer.
            read();
            return;
        }
        std::string size = queryValue(query, "size");
        if (o.delayMs > 0) {
            timer_.expires_after(std::chrono::milliseconds(o.delayMs));
            // The handler owns copies of id and size and a reference to the session, so all
            // outlive this call. The timer runs on the connection's strand, like the other
            // handlers.
            timer_.async_wait([self = this->shared_from_this(), id, size](beast::error_code ec) {
                if (!ec) {
                    self->serveFrame(id, size);
                }
            });
            return;
        }
        serveFrame(id, size);
    }

    void serveFrame(int id, const std::string& sizeLabel) {
        const ServerOptions& o = state_->options;
        // Handled before the counter goes up, so error pages are not counted as frames.
        if (o.fault == FaultMode::errorPage) {
            send(htmlResponse(http::status::internal_server_error,
                              messagePage("Ошибка сервера", "Камера временно недоступна")));
            return;
        }

        FrameDimensions dims = frameSizeForLabel(sizeLabel);
        ++state_->frameCounters[id - 1];
        const std::shared_ptr<const std::string> jpeg =
            state_->currentFrame(id, dims.width, dims.height);

        std::string body;
        if (o.fault == FaultMode::garbage) {
            body = garbageBody(jpeg->size());
        } else if (o.fault == FaultMode::truncated) {
            const std::vector<std::uint8_t> bytes(jpeg->begin(), jpeg->end());
            // Only the picture is cut; send sets Content-Length to the shorter body, so the HTTP
            // response itself is complete. closeMidBody is the other way round.
            body.assign(*jpeg, 0, truncatedJpegLength(bytes));
        } else {
            body = *jpeg;
        }

        // The last camera has lost its signal but still sends a (stale) picture.
        const char* signal = id == o.cameras ? "0" : "1";
        if (o.fault == FaultMode::closeMidBody) {
            sendHalfAndClose(body, signal);
            return;
        }
        Response res{http::status::ok, request_.version()};
        res.set(http::field::server, "ovisto-demo-server");
        res.set(http::field::content_type, "image/jpeg");
        res.set(http::field::cache_control, "no-cache");
        if (o.fault == FaultMode::signalNan) {
            res.set("Signal", "abc");
        } else if (o.fault != FaultMode::noSignalHeader) {
            res.set("Signal", signal);
        }
        res.body() = std::move(body);
        send(std::move(res));
    }

    // Repeats the 23-character text past the wanted length, then cuts it: length 5000 takes 218
    // copies and drops 14 bytes. A length below 64 is raised to 64, with zero bytes where the text
    // does not reach.
    static std::string garbageBody(std::size_t length) {
        static const char text[] = "this is not a picture; ";
        std::string body;
        body.reserve(length);
        while (body.size() < length) {
            body += text;
        }
        body.resize(std::max<std::size_t>(length, 64));
        return body;
    }

    Response htmlResponse(http::status status, std::string body) {
        Response res{status, request_.version()};
        res.set(http::field::server, "ovisto-demo-server");
        res.set(http::field::content_type, "text/html; charset=windows-1251");
        res.body() = std::move(body);
        return res;
    }

    // Must run while request_ still describes the request being answered, as keep-alive comes from
    // it. async_write does not copy the message, so response_ holds it until the handler has read
    // keep_alive from it.
    void send(Response res) {
        res.keep_alive(request_.keep_alive());
        res.prepare_payload();
        response_ = std::make_shared<Response>(std::move(res));
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              bool keepAlive = self->response_->keep_alive();
                              self->response_.reset();
                              if (ec || !keepAlive) {
                                  self->close();
                                  return;
                              }
                              self->read();
                          });
    }

    void sendHalfAndClose(const std::string& body, const char* signal) {
        // Put together by hand because prepare_payload would announce the bytes really sent. For a
        // 5000-byte picture the header promises 5000 and 2500 follow before the close. raw_ is a
        // member since the buffer only points at it.
        raw_ = "HTTP/1.1 200 OK\r\nServer: ovisto-demo-server\r\nContent-Type: image/jpeg\r\n";
        raw_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        raw_ += std::string("Signal: ") + signal + "\r\nConnection: keep-alive\r\n\r\n";
        raw_.append(body, 0, body.size() / 2);
        asio::async_write(
            stream_, asio::buffer(raw_),
            [self = this->shared_from_this()](beast::error_code, std::size_t) { self->close(); });
    }

    // Errors are ignored since the peer may be gone already. No further operation is started, so
    // the session is destroyed once the calling handler lets go of it.
    void close() {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    Stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::shared_ptr<Response> response_;
    std::string raw_;
    std::shared_ptr<ServerState> state_;
};

}  // namespace

DemoServer::DemoServer(asio::io_context& ioc, ServerOptions options)
    : ioc_(ioc),
      state_(std::make_shared<ServerState>(std::move(options))),
      acceptor_(asio::make_strand(ioc)) {
    // The task goes to the io_context, not to a connection's strand. asio::post never runs it
    // inside the call, which matters because currentFrame posts while holding frameCacheLock and
    // renderFrame takes the same lock.
    state_->post = [&ioc](std::function<void()> task) { asio::post(ioc, std::move(task)); };
}

tcp::endpoint DemoServer::listen() {
    // The context has to exist before accept() starts, because the accept handler picks the kind
    // of session by testing tls_.
    if (state_->options.tls && !tls_) {
        std::string error;
        tls_ = makeTlsContext(state_->options, error);
        if (!tls_) {
            throw std::runtime_error(error);
        }
    }
    tcp::endpoint endpoint(asio::ip::make_address(state_->options.address), state_->options.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    accept();
    return acceptor_.local_endpoint();
}

// The acceptor is not thread-safe, so it is closed on its own strand. That ends the pending
// accept; sessions already running go on. The task uses this, so the server object must live until
// it has run.
void DemoServer::stop() {
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
    });
}

void DemoServer::accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
        // The is_open test catches a connection accepted just before the close ran: it is dropped
        // and the loop ends.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        if (!ec) {
            // Responses go out as they are written: a TLS record for the headers and one for
            // the body would otherwise wait for the client's delayed acknowledgement.
            beast::error_code ignored;
            s.set_option(tcp::no_delay(true), ignored);
        }
        if (!ec && tls_) {
            std::make_shared<Session<TlsStream>>(state_, std::move(s), *tls_)->start();
        } else if (!ec) {
            std::make_shared<Session<beast::tcp_stream>>(state_, std::move(s))->start();
        }
        accept();
    });
}
