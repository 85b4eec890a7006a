/*
 * Drives X windows by running command-line tools (xdotool, xwininfo, ImageMagick) and reading what
 * they print. A window is known by the id string xdotool printed: waitForWindow finds it, and the
 * geometry, pixel and screenshot helpers take it as their argument. No state is kept between
 * calls, so each answer describes the window at the moment its tool ran.
 */
#include "support/window_tools.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/run_process.h"

namespace launcher::test {

std::optional<std::string> waitForWindow(const std::string& title, int timeoutMs,
                                         const std::function<bool()>& givenUp) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // xdotool reads the name as a regular expression, so special characters are escaped and the ends
  // anchored: "App (1.0)" becomes "^App \(1\.0\)$" and can't match a longer title.
  const std::string pattern = "^" + std::regex_replace(title, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "$";
  // The search runs at least once, even with a timeout of 0.
  do {
    const ProcessOutput found = runProcess({"xdotool", "search", "--onlyvisible", "--name", pattern});
    // Several windows may share the title; the first id printed is taken.
    if (found.exitStatus == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
    // Asked only after a search found nothing, so a window that did show wins over giving up.
    if (givenUp && givenUp()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

std::unique_ptr<BackgroundProcess> launchWithWindow(
    const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& environment,
    const std::string& title, std::optional<std::string>& window) {
  auto program = std::make_unique<BackgroundProcess>(argv, environment);
  // A wait of 0 ms only polls: it has a value once the program has ended, which stops the search
  // early.
  window = waitForWindow(title, 60000, [&] { return program->waitFor(std::chrono::milliseconds(0)).has_value(); });
  return program;
}

WindowGeometry geometryOf(const std::string& window) {
  const std::string info = runProcess({"xwininfo", "-id", window}).out;
  const auto field = [&info](const std::string& name) {
    std::smatch match;
    // A field missing from the output, as when the window is gone, reads as -1.
    return std::regex_search(info, match, std::regex(name + R"(:\s+(-?\d+))")) ? std::stoi(match[1]) : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  runProcess(argv);
}

Colour pixelAt(const std::string& window, int x, int y) {
  const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  // "pixel" fills the shell's $0, so the window and the crop arrive as $1 and $2 and are never
  // parsed as script text. The fx terms scale channels from 0..1 to 0..255.
  const ProcessOutput shown = runProcess({"sh", "-c",
                                          "import -window \"$1\" png:- | convert - -crop \"$2\" -format "
                                          "'%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:",
                                          "pixel", window, crop});
  Colour colour;
  // Channels that can't be read keep their initial -1, which no real colour has.
  std::sscanf(shown.out.c_str(), "%d %d %d", &colour.red, &colour.green, &colour.blue);
  return colour;
}

void keepScreenshot(const std::string& window, const std::string& name) {
  const std::filesystem::path folder = TEST_OUTPUT_DIR;
  std::filesystem::create_directories(folder);
  runProcess({"import", "-window", window, (folder / (name + ".png")).string()});
}

}  // namespace launcher::test
