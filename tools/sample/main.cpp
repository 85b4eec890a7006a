// launcher-sample: writes a sample game client for the demo and the
// end-to-end tests, ready for `launcher-publish build`:
//   OUT/client  bin/otclient (the sample client program), init.lua, modules/...
//   OUT/assets  data/... : a few hundred files of realistic sizes, some of a few MiB
// The content is pseudo-random but fixed by the file's path and the
// revision, so two runs write the same files and a new revision changes some.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include <CLI/CLI.hpp>

namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {"sprite", "item", "creature", "outfit", "effect", "missile", "tile",  "border",
                              "ground", "wall", "door",     "stair",  "light",  "shadow",  "frame", "pattern"};

// Text-like bytes: what game data looks like to a compressor, roughly.
std::string content(const std::string& path, size_t size, int revision) {
  std::seed_seq seed(path.begin(), path.end());
  std::mt19937 random(seed);
  random.discard(static_cast<unsigned long long>(revision) * 7);
  std::string text = "-- " + path + " (revision " + std::to_string(revision) + ")\n";
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += ' ';
    text += std::to_string(random() % 100000);
    text += (random() % 8 == 0) ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t assetSize(std::mt19937& random, int index) {
  if (index % 60 == 7) return 2 * 1024 * 1024 + random() % (2 * 1024 * 1024);  // a few MiB
  const double exponent = 10.0 + (random() % 1000) / 1000.0 * 7.5;             // 1 KiB .. 180 KiB
  return static_cast<size_t>(std::pow(2.0, exponent));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Writes a sample game client to publish with launcher-publish"};
  fs::path out;
  fs::path program;
  int assets = 300;
  int revision = 1;
  cli.add_option("--out", out, "Folder to write client/ and assets/ into")->required();
  cli.add_option("--client-program", program, "The sample client's executable, copied to bin/otclient")
      ->required()
      ->check(CLI::ExistingFile);
  cli.add_option("--assets", assets, "Number of asset files")->capture_default_str()->check(CLI::Range(1, 100000));
  cli.add_option("--revision", revision, "Revision: a later one changes init.lua and every tenth asset")
      ->capture_default_str();
  CLI11_PARSE(cli, argc, argv);

  const fs::path client = out / "client";
  const fs::path data = out / "assets";
  fs::remove_all(client);
  fs::create_directories(client / "bin");
  fs::copy_file(program, client / "bin/otclient", fs::copy_options::overwrite_existing);
  fs::permissions(client / "bin/otclient", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  write(client / "init.lua", "-- Zentarvik sample client, revision " + std::to_string(revision) +
                                 "\nAPP_NAME = \"zentarvik\"\nAPP_VERSION = " + std::to_string(revision) + "\n");
  for (const char* module : {"client", "game_interface", "game_bot", "corelib", "gamelib"}) {
    for (const char* file : {"init.lua", "main.otui", "config.otml"}) {
      const std::string path = std::string("modules/") + module + "/" + file;
      write(client / path, content(path, 2048 + path.size() * 97, 1));
    }
  }

  fs::remove_all(data);
  std::mt19937 sizes(20261215);
  size_t total = 0;
  for (int i = 0; i < assets; ++i) {
    const std::string path = "data/things/" + std::to_string(1500 + i / 40) + "/sprites-" + std::to_string(i) +
                             (i % 5 == 0 ? ".dat" : ".spr");
    const size_t size = assetSize(sizes, i);
    write(data / path, content(path, size, i % 10 == 0 ? revision : 1));
    total += size;
  }
  std::cout << "sample client in " << out.string() << ": " << assets << " asset files, " << total / (1024 * 1024)
            << " MiB\n";
  return 0;
}
