// The cameras the demo server offers and the HTML page that lists them.
#pragma once

#include <string>
#include <string_view>

struct DemoCamera {
    std::string name;       // UTF-8, as shown in the page
    std::string latinName;  // drawn on the frames by the built-in font
};

// Camera with number id (from 1). The first one has a Cyrillic name.
DemoCamera demoCamera(int id);

// UTF-8 to windows-1251; characters the code page lacks become '?'.
std::string toCp1251(std::string_view utf8);

// The camera page (windows-1251 bytes): one anchor per camera, or none when withAnchors is off.
// With longName above 0 the first camera's name is that many characters long: its own name,
// then filler.
std::string cameraPage(int cameraCount, bool withAnchors, int longName = 0);

// The page for a rejected login: no anchors (windows-1251 bytes).
std::string loginFailedPage();

// A small HTML page with a heading and one line of text (windows-1251 bytes).
std::string messagePage(std::string_view title, std::string_view text);
