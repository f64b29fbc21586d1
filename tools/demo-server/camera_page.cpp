/*
 * Builds the HTML that the demo server sends and names its cameras. Page text is put together in
 * UTF-8, from pageHead, a body and pageTail, and turned into windows-1251 once, as the last step
 * of cameraPage and messagePage. nextCodePoint is the UTF-8 reader behind both that conversion and
 * the cutting of names to a length in characters. Nothing here keeps state between calls apart
 * from constants.
 */
#include "camera_page.h"

#include <cstdint>

namespace {

const DemoCamera namedCameras[] = {
    {"Вход", "VKHOD"}, {"Parking", "PARKING"}, {"Lobby", "LOBBY"},     {"Yard", "YARD"},
    {"Gate", "GATE"},  {"Garage", "GARAGE"},   {"Storage", "STORAGE"}, {"Office", "OFFICE"},
};

// Decodes one UTF-8 sequence at pos; malformed input yields U+FFFD and skips one byte.
char32_t nextCodePoint(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(pos);
    // The lead byte's top bits tell how many bytes follow: 0xD0 >> 5 is 6, so one; a stray
    // continuation byte such as 0x92 gets -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
        ++pos;
        return b;
    }
    // The last byte needed is at pos + extra, so a sequence cut off by the end of the text is
    // rejected before it is read.
    if (extra < 0 || pos + extra >= s.size()) {
        ++pos;
        return U'\uFFFD';
    }
    // Keeps the payload bits of the lead byte: for D0 92 the mask is 0x1F, leaving 0x10, and the
    // loop makes 0x412 of it.
    char32_t cp = b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += extra + 1;
    return cp;
}

}  // namespace

DemoCamera demoCamera(int id) {
    constexpr int named = sizeof(namedCameras) / sizeof(namedCameras[0]);
    if (id >= 1 && id <= named) {
        return namedCameras[id - 1];
    }
    // Numbers outside the table get made-up names: 9 gives "Camera 9" and "CAMERA 9".
    std::string n = std::to_string(id);
    return {"Camera " + n, "CAMERA " + n};
}

std::string toCp1251(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, pos);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp >= 0x410 && cp <= 0x44F) {
            // The code page keeps А to я in Unicode order, so an offset is enough: 0x412 becomes
            // 0xC2. Ё and ё lie outside that run.
            out += static_cast<char>(0xC0 + (cp - 0x410));
        } else if (cp == 0x401) {
            out += static_cast<char>(0xA8);
        } else if (cp == 0x451) {
            out += static_cast<char>(0xB8);
        } else if (cp == 0xAB || cp == 0xBB) {
            out += static_cast<char>(cp);
        } else if (cp == 0x2116) {
            out += static_cast<char>(0xB9);
        } else {
            out += '?';
        }
    }
    return out;
}

namespace {

std::string pageHead(std::string_view title) {
    std::string page =
        "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\r\n"
        "<title>";
    page += title;
    page += "</title>\r\n</head>\r\n<body>\r\n<h1>";
    page += title;
    page += "</h1>\r\n";
    return page;
}

const char* const pageTail = "</body>\r\n</html>\r\n";

}  // namespace

namespace {

// The camera's name made `length` characters long (shortened, or with filler after it).
std::string nameOfLength(const std::string& name, int length) {
    static const std::string filler = " with a very long name";
    std::string out;
    std::size_t pos = 0;
    // Counts characters, not bytes: with length 2, Вход gives Вх, which is four bytes here and two
    // after toCp1251.
    for (int n = 0; n < length; ++n) {
        if (pos < name.size()) {
            const std::size_t start = pos;
            nextCodePoint(name, pos);
            out.append(name, start, pos - start);
        } else {
            out += filler[static_cast<std::size_t>(n) % filler.size()];
        }
    }
    return out;
}

}  // namespace

std::string cameraPage(int cameraCount, bool withAnchors, int longName) {
    std::string page = pageHead("Камеры");
    if (!withAnchors || cameraCount <= 0) {
        page += "<p>Нет доступных камер</p>\r\n";
    } else {
        page += "<ul>\r\n";
        for (int id = 1; id <= cameraCount; ++id) {
            // The viewer appends "&size=..." to the link, so it must already carry a query.
            const std::string name = id == 1 && longName > 0
                                         ? nameOfLength(demoCamera(id).name, longName)
                                         : demoCamera(id).name;
            page +=
                "<li><a href=\"/camera?id=" + std::to_string(id) + "\">" + name + "</a></li>\r\n";
        }
        page += "</ul>\r\n";
    }
    page += pageTail;
    return toCp1251(page);
}

std::string loginFailedPage() {
    return messagePage("Доступ запрещён", "Неверное имя пользователя или пароль");
}

std::string messagePage(std::string_view title, std::string_view text) {
    std::string page = pageHead(title);
    page += "<p>";
    page += text;
    page += "</p>\r\n";
    page += pageTail;
    return toCp1251(page);
}
