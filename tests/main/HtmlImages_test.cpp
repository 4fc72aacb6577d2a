// The images of an HTML body: only image files from the body file's folder
// and below go with the message, and the run is told of each file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "JobHarness.h"
#include "platform/File.h"
#include "smtp/MessageText.h"
#include "test_support/TempDir.h"

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";

/// The body file's folder (reports) in a fresh working folder, with images
/// in and below it, and secrets beside it.
class ReportFolder {
 public:
  ReportFolder() : previous_(std::filesystem::current_path()) {
    for (const char* folder : {"reports", "reports/sub", "reports/data"}) {
      std::filesystem::create_directory(dir_.Path(folder));
    }
    dir_.Write("reports/chart.png", kPng);
    dir_.Write("reports/sub/logo.gif", "GIF89a");
    dir_.Write("reports/data/chart", kPng);
    dir_.Write("reports/notes.txt", "not for mail");
    dir_.Write("secret_id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
    dir_.Write("rcpt.txt", "a@x\r\n");
    std::error_code error;
    std::filesystem::create_symlink("../secret_id_rsa", dir_.Path("reports/link.png"), error);
    linked = !error;
    std::filesystem::current_path(dir_.Path(""));
  }
  ~ReportFolder() { std::filesystem::current_path(previous_); }

  /// Whether the system let the test make a link (Windows may not).
  bool linked = false;

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

/// The run log's notes of the HTML body's images, without what leads them
/// (the time and the run's tag).
std::vector<std::string> Notes(const std::string& path) {
  static constexpr std::string_view kNote = "the HTML body's image ";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t note = line.find(kNote);
    if (note != std::string::npos) notes.push_back(line.substr(note));
  }
  return notes;
}

TEST(HtmlImages, OnlyImagesFromTheBodysFolderGoWithTheMessage) {
  ReportFolder folder;
  const std::string chart = platform::FinalPath("reports/chart.png").value_or("?");
  const std::string secret = platform::FinalPath("secret_id_rsa").value_or("?");
  const std::string outside = "stays a reference: it is " + secret + ", outside the body file's folder";
  const struct {
    const char* name;
    std::string html;
    std::vector<std::string> embedded;  // file name and media type of each image that goes
    std::vector<std::string> notes;
    bool needsLink = false;
  } cases[] = {
      {"beside the body, once for two mentions", "<img src=\"chart.png\"><img src='chart.png'>",
       {"chart.png image/png"}, {"the HTML body's image " + chart + " goes with the message"}},
      {"in a folder below, and one known by its first bytes", "<img src=sub/logo.gif><img src=data/chart>",
       {"logo.gif image/gif", "chart image/png"},
       {"the HTML body's image " + platform::FinalPath("reports/sub/logo.gif").value_or("?") + " goes with the message",
        "the HTML body's image " + platform::FinalPath("reports/data/chart").value_or("?") +
            " goes with the message"}},
      {"up and out of the folder, told once", "<img src=\"../secret_id_rsa\" width=0><img src=\"sub/../../secret_id_rsa\">",
       {}, {"the HTML body's image reports/../secret_id_rsa " + outside}},
      {"references decoded before the path is judged", "<img src=\"&#46;&#46;/secret_id_rsa\">", {},
       {"the HTML body's image reports/../secret_id_rsa " + outside}},
      {"a link that leads out", "<img src=link.png>", {}, {"the HTML body's image reports/link.png " + outside},
       true},
      {"no image file", "<img src=notes.txt>", {},
       {"the HTML body's image reports/notes.txt stays a reference: it is no image file"}},
      {"in a script: no image at all", "<script>s = '<img src=\"../secret_id_rsa\">';</script>", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsLink && !folder.linked) continue;
    { std::ofstream("reports/report.html", std::ios::binary) << c.html; }
    std::filesystem::remove("run.log");
    RecordingSurface surface;
    TForm1 form(surface);
    GiveArguments(form, {"--body", "reports/report.html", "--to", "rcpt.txt", "--from", "s@x", "--server",
                         "127.0.0.1", "--format", "html", "--verbose", "--log", "run.log"});
    ASSERT_TRUE(form.PrepareJob());
    const TPostMessage& message = form.QxSMTP1().PostMessage();
    std::vector<std::string> embedded;
    for (const TInlineImage& image : message.InlineImages) {
      embedded.push_back(smtp_text::AttachmentFileName(image.Path) + " " +
                         (image.MediaType.empty() ? "(by name)" : image.MediaType));
    }
    EXPECT_EQ(embedded, c.embedded);
    std::string html;
    for (const std::string& line : form.QxSMTP1().PostMessage().Body().Items()) html += line;
    if (c.embedded.empty()) {
      EXPECT_EQ(html, c.html) << "the HTML as written";
    }
    EXPECT_EQ(Notes("run.log"), c.notes);
    for (const std::string& note : c.notes) EXPECT_THAT(surface.statusTexts, testing::Contains(note));
  }
}

}  // namespace
