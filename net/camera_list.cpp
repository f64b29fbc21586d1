// The camera-list request and the camera-page parsing (net/camera_list.h).
#include "net/camera_list.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <boost/thread/locks.hpp>

#include "net/http.h"
#include "net/response_body.h"
#include "net/worker_shared.h"
#include "settings/text_codec.h"

std::wstring percentEncodeQueryValue(const std::wstring& value) {
    static const wchar_t* hex = L"0123456789ABCDEF";
    std::wstring out;
    for (unsigned char c : toUtf8(value)) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::wstring buildCameraListPath(const Settings& settings) {
    return L"/?username=" + percentEncodeQueryValue(settings.username) + L"&password=" +
           percentEncodeQueryValue(settings.password);
}

std::wstring decodeCameraPage(const std::string& body) {
    // The one byte windows-1251 leaves unassigned, 0x98, is taken as U+0098 the way the
    // desktop's own conversion does, so a stray byte does not cost the whole page. iconv
    // refuses it, so the body is converted around it.
    constexpr char kUnassigned = '\x98';
    if (body.find(kUnassigned) == std::string::npos) {
        return decodeCodePage(body, kAnsiCodePage);
    }
    std::wstring text;
    std::size_t start = 0;
    for (;;) {
        const std::size_t next = body.find(kUnassigned, start);
        const std::string piece =
            body.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (!piece.empty()) {
            const std::wstring converted = decodeCodePage(piece, kAnsiCodePage);
            if (converted.empty()) {
                return {};
            }
            text += converted;
        }
        if (next == std::string::npos) {
            break;
        }
        text += L'\x98';
        start = next + 1;
    }
    return text;
}

CameraList parseCameraPage(const std::wstring& page) {
    static const std::wstring anchorStart = L"<a href=\"";
    static const std::wstring anchorEnd = L"</a>";
    CameraList cameras;
    std::size_t position = 0;
    for (;;) {
        const std::size_t anchor = page.find(anchorStart, position);
        if (anchor == std::wstring::npos) {
            break;
        }
        const std::size_t linkStart = anchor + anchorStart.size();
        const std::size_t quote = page.find(L'"', linkStart);
        if (quote == std::wstring::npos) {
            break;
        }
        // The quote and the character after it (normally the tag's '>') are skipped.
        const std::size_t nameStart = quote + 2;
        const std::size_t close =
            nameStart > page.size() ? std::wstring::npos : page.find(anchorEnd, nameStart);
        if (close == std::wstring::npos) {
            // An anchor the page never closes is left out: it has no name of its own, and
            // borrowing the previous camera's would put two cameras under one caption.
            break;
        }
        cameras.push_back(CameraEntry{page.substr(nameStart, close - nameStart),
                                      page.substr(linkStart, quote - linkStart)});
        position = close;
    }
    return cameras;
}

ListOutcome fetchCameraList(const Settings& settings, CameraList& destination) {
    std::wstring path;
    bool proxyIE = false;
    std::wstring proxyuser;
    std::wstring proxypass;
    std::shared_ptr<net::HttpConnection> connection;
    {
        // Settings may be the application's own (the refresh command); they change only under
        // this lock. The connection is copied so a reconnect cannot close it under us.
        boost::mutex::scoped_lock lock(theApp->frameLock);
        path = buildCameraListPath(settings);
        proxyIE = settings.proxyIE;
        proxyuser = settings.proxyuser;
        proxypass = settings.proxypass;
        connection = theApp->httpConnection;
    }

    std::unique_ptr<net::HttpRequest> request;
    if (connection) {
        request = net::openRequest(connection, path);
    }
    if (request && proxyIE) {
        request->setProxyPassword(proxypass);
        request->setProxyUsername(proxyuser);
    }
    logLine(3, "Get camera's list");

    std::string body;
    bool whole = false;
    long status = 0;
    if (request && request->send() && request->receiveResponse()) {
        whole = net::readResponseBody(
            *request,
            [&body](const char* data, std::uint32_t count) {
                // Each chunk counts as text up to its first zero byte.
                body.append(data, strnlen(data, count));
            },
            reportBodyQueryFailure);
        status = request->statusCode();
    }
    request.reset();
    connection.reset();

    // Part of a page is not the server's list: the cameras it happens to hold are not taken.
    CameraList list = whole ? parseCameraPage(decodeCameraPage(body)) : CameraList{};
    // A server that fails on its own side (or a gateway before it) may answer the next time;
    // a page without cameras from a working server does not change by itself.
    const ListOutcome outcome = !list.empty()           ? ListOutcome::Cameras
                                : whole && status < 500 ? ListOutcome::NoCameras
                                                        : ListOutcome::NoResponse;
    if (&destination == &theApp->cameras) {
        CameraList old;
        {
            boost::mutex::scoped_lock lock(theApp->frameLock);
            old.swap(destination);
            destination = std::move(list);
        }
    } else {
        destination = std::move(list);
    }
    return outcome;
}
