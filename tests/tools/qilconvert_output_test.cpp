// What qilconvert does to the thing at its output path (a regular file, a
// symbolic link, a FIFO, a device, a hard link, a file of mode 600, a file
// the user may not write), what a run stopped by a signal leaves behind, and
// what a failed run says. Outputs are checked with pngcheck, tiffinfo and
// ImageMagick's identify.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "tool_run.h"

namespace {

using uvo_test::runTool;
using uvo_test::ToolResult;

const char kConvert[] = UVO_TEST_BIN_DIR "/qilconvert";

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool isPng(const std::string &bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

/* Names in dir that a run may have left: the library's "QIL......" and
 * qilconvert's own temporary files. */
std::vector<std::string> leftovers(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, 3, "QIL") == 0 || n.find("qilconvert-") != std::string::npos ||
          n.compare(0, 7, ".vortra") == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

class QilConvertOutput : public uvo_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char *tool :
         {"/usr/bin/convert", "/usr/bin/identify", "/usr/bin/pngcheck", "/usr/bin/tiffinfo", "/usr/bin/qpdf"})
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is needed (see scripts/deps/test-tools.txt)";
    input_ = path("in.png");
    ASSERT_EQ(
        runTool({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-depth", "8", input_}).exitCode,
        0);
    tmp_ = path("tmp");
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    redirectTmpDir(tmp_);
  }

  ToolResult convert(std::vector<std::string> args) {
    args.insert(args.begin(), kConvert);
    return runTool(args);
  }

  std::string input_, tmp_;
};

// ---- Kinds of output path ---------------------------------------------------

struct OutputKind {
  const char *name;
  bool rootOnly;
  /* Makes what stands at the output path; returns the path to give. */
  std::function<std::string(QilConvertOutput &, const std::string &dir)> make;
  /* Checks what stands there after the run. */
  std::function<void(const ToolResult &, const std::string &dir)> check;
};

struct stat statOf(const std::string &path, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
  return st;
}

void expectPngAt(const std::string &path) {
  EXPECT_TRUE(isPng(readFile(path))) << path;
  EXPECT_EQ(runTool({"/usr/bin/pngcheck", path}).exitCode, 0) << path;
}

const std::vector<OutputKind> &outputKinds() {
  static const std::vector<OutputKind> kinds = {
      {"regular file", false,
       [](QilConvertOutput &, const std::string &dir) {
         writeFile(dir + "/out.png", "old");
         return dir + "/out.png";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         expectPngAt(dir + "/out.png");
       }},
      {"symbolic link to a file", false,
       [](QilConvertOutput &, const std::string &dir) {
         writeFile(dir + "/target.png", "old");
         chmod((dir + "/target.png").c_str(), 0640);
         EXPECT_EQ(symlink("target.png", (dir + "/link.png").c_str()), 0);
         return dir + "/link.png";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         EXPECT_TRUE(S_ISLNK(statOf(dir + "/link.png", false).st_mode)) << "the link stays a link";
         expectPngAt(dir + "/target.png");
         EXPECT_EQ(statOf(dir + "/target.png").st_mode & 07777, 0640u);
       }},
      {"symbolic link to a file not yet there", false,
       [](QilConvertOutput &, const std::string &dir) {
         EXPECT_EQ(symlink("new.png", (dir + "/dangling.png").c_str()), 0);
         return dir + "/dangling.png";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         EXPECT_TRUE(S_ISLNK(statOf(dir + "/dangling.png", false).st_mode)) << "the link stays a link";
         expectPngAt(dir + "/new.png");
       }},
      {"FIFO with a reader", false,
       [](QilConvertOutput &, const std::string &dir) {
         EXPECT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
         return dir + "/pipe";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         EXPECT_TRUE(S_ISFIFO(statOf(dir + "/pipe", false).st_mode));
         expectPngAt(dir + "/received.png");
       }},
      {"character device", true,
       [](QilConvertOutput &, const std::string &dir) {
         /* The system's null device, made here. */
         EXPECT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return dir + "/null";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         struct stat st = statOf(dir + "/null", false);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(1, 3));
       }},
      {"hard link", false,
       [](QilConvertOutput &, const std::string &dir) {
         writeFile(dir + "/first.png", "old");
         EXPECT_EQ(link((dir + "/first.png").c_str(), (dir + "/second.png").c_str()), 0);
         return dir + "/first.png";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         struct stat a = statOf(dir + "/first.png"), b = statOf(dir + "/second.png");
         EXPECT_EQ(a.st_ino, b.st_ino) << "the link is not split";
         EXPECT_EQ(a.st_nlink, 2u);
         expectPngAt(dir + "/second.png");
       }},
      {"mode 600", false,
       [](QilConvertOutput &, const std::string &dir) {
         writeFile(dir + "/private.png", "old");
         chmod((dir + "/private.png").c_str(), 0600);
         return dir + "/private.png";
       },
       [](const ToolResult &run, const std::string &dir) {
         EXPECT_EQ(run.exitCode, 0) << run.output;
         expectPngAt(dir + "/private.png");
         EXPECT_EQ(statOf(dir + "/private.png").st_mode & 07777, 0600u);
       }},
  };
  return kinds;
}

TEST_F(QilConvertOutput, EachKindOfOutputPathGetsTheImageAndStaysWhatItWas) {
  int n = 0;
  for (const OutputKind &kind : outputKinds()) {
    SCOPED_TRACE(kind.name);
    if (kind.rootOnly && geteuid() != 0) continue;
    const std::string dir = path("kind" + std::to_string(n++));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string out = kind.make(*this, dir);
    /* A FIFO's reader collects what arrives. */
    std::thread reader;
    struct stat st {};
    const bool fifo = lstat(out.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (fifo) reader = std::thread([out, dir] { writeFile(dir + "/received.png", readFile(out)); });
    ToolResult run = convert({"--type", "png", input_, out});
    if (fifo) {
      /* A reader still waiting for a writer is let go. */
      int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      reader.join();
    }
    kind.check(run, dir);
    EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
  }
  EXPECT_TRUE(leftovers(tmp_).empty());
}

// A read-only file of another user in a folder everybody may write (as /tmp
// is) is refused with the system's reason, as cp refuses it, and stays.
TEST_F(QilConvertOutput, AFileTheUserMayNotWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string shared = path("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(input_.c_str(), 0644), 0);
  const std::string out = shared + "/theirs.png";
  writeFile(out, "old");
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  /* The user must reach the input and the converter at all. */
  ToolResult reach = runTool({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              "/bin/sh", "-c", "test -r \"$0\" && test -x \"$1\"", input_, kConvert});
  if (reach.exitCode != 0) GTEST_SKIP() << "user nobody cannot reach " << input_ << " or " << kConvert;
  ToolResult run = runTool({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                            "TMPDIR=" + shared, kConvert, input_, out});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot write " + out + ": Permission denied"), std::string::npos) << run.output;
  EXPECT_EQ(readFile(out), "old");
  EXPECT_TRUE(leftovers(shared).empty());
  /* Its owner may still replace it. */
  ASSERT_EQ(chmod(out.c_str(), 0644), 0);
  EXPECT_EQ(convert({input_, out}).exitCode, 0);
  EXPECT_EQ(statOf(out).st_mode & 07777, 0644u);
  expectPngAt(out);
}

struct PlantedLink {
  const char *name;
  bool sticky;         /* the link's folder is 1777, else 0777 */
  const char *owner;   /* of the link: "caller" (nobody), "folder" (the folder's owner, root) or "other" */
  bool viaCallersLink; /* the output path is the caller's own link to the planted one */
  bool followed;
};

// A symbolic link at the output path is followed as the kernel's
// protected_symlinks rule would follow it: in a sticky folder everybody may
// write (as /tmp), a link owned by another user than the caller or the
// folder's owner is refused with the system's reason before anything is
// written, also at the end of a chain and for a PDF; the caller's and the
// folder owner's links, and any link in a folder without the sticky bit,
// are followed.
TEST_F(QilConvertOutput, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  /* getpwnam's record is overwritten by the next call: copied at once. */
  const struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nobodyGid = nobody->pw_gid;
  const struct passwd *other = getpwnam("daemon");
  ASSERT_NE(other, nullptr);
  const uid_t otherUid = other->pw_uid;
  const gid_t otherGid = other->pw_gid;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(input_.c_str(), 0644), 0);
  ToolResult reach = runTool({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              "/bin/sh", "-c", "test -r \"$0\" && test -x \"$1\"", input_, kConvert});
  if (reach.exitCode != 0) GTEST_SKIP() << "user nobody cannot reach " << input_ << " or " << kConvert;
  const std::vector<PlantedLink> links = {
      {"another user's link in a sticky folder", true, "other", false, false},
      {"the caller's link to another user's link in a sticky folder", true, "other", true, false},
      {"the caller's own link in a sticky folder", true, "caller", false, true},
      {"the folder owner's link in a sticky folder", true, "folder", false, true},
      {"another user's link in a folder without the sticky bit", false, "other", false, true},
  };
  int n = 0;
  for (const PlantedLink &l : links) {
    for (const char *ext : {".png", ".pdf"}) {
      SCOPED_TRACE(std::string(l.name) + ", output " + ext);
      /* The caller's file, in a folder of the caller's. */
      const std::string home = path("home" + std::to_string(n)), shared = path("shared" + std::to_string(n));
      ++n;
      ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
      ASSERT_EQ(chown(home.c_str(), nobodyUid, nobodyGid), 0);
      const std::string victim = home + "/victim" + ext;
      writeFile(victim, "old");
      ASSERT_EQ(chown(victim.c_str(), nobodyUid, nobodyGid), 0);
      /* The folder everybody may write, root's, and the link planted in it. */
      ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
      ASSERT_EQ(chmod(shared.c_str(), l.sticky ? 01777 : 0777), 0);
      const std::string planted = shared + "/out" + ext;
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
      const std::string owner = l.owner;
      if (owner != "folder") {
        ASSERT_EQ(lchown(planted.c_str(), owner == "caller" ? nobodyUid : otherUid,
                         owner == "caller" ? nobodyGid : otherGid),
                  0);
      }
      std::string out = planted;
      if (l.viaCallersLink) {
        out = home + "/mine" + ext;
        ASSERT_EQ(symlink(planted.c_str(), out.c_str()), 0);
        ASSERT_EQ(lchown(out.c_str(), nobodyUid, nobodyGid), 0);
      }
      ToolResult run = runTool({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                "env", "TMPDIR=" + home, kConvert, input_, out});
      EXPECT_TRUE(S_ISLNK(statOf(planted, false).st_mode)) << "the link stays a link";
      if (l.followed) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (std::string(ext) == ".png")
          expectPngAt(victim);
        else
          EXPECT_EQ(runTool({"/usr/bin/qpdf", "--check", victim}).exitCode, 0);
      } else {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
        EXPECT_EQ(readFile(victim), "old");
      }
      EXPECT_TRUE(leftovers(home).empty()) << leftovers(home)[0];
      EXPECT_TRUE(leftovers(shared).empty()) << leftovers(shared)[0];
    }
  }
}

// ---- Stopped runs -------------------------------------------------------------

struct StoppedRun {
  const char *name;
  const char *output; /* the output's name, its extension the type */
  std::vector<std::string> options;
  bool wholeFile; /* the input is made big first, and served whole */
};

// Runs of every output type and of the whole-file shortcuts, each stopped
// after 0.2, 0.5 and 1.5 s by SIGINT, SIGTERM or SIGHUP: whether it had
// finished or not, nothing of the run is left in the output's folder or in
// TMPDIR, and the output is the old file or, after a run that had put its
// output in place, a whole new image.
TEST_F(QilConvertOutput, AStoppedRunLeavesNothingBehind) {
  const std::vector<StoppedRun> runs = {
      {"TIFF", "result.tif", {"--rescale", "3000x4000"}, false},
      {"PNG", "result.png", {"--rescale", "3000x4000"}, false},
      {"BMP", "result.bmp", {"--rescale", "3000x4000"}, false},
      {"JP2", "result.jp2", {"--rescale", "1500x2000"}, false},
      {"JPEG", "result.jpg", {"--rescale", "6000x8000"}, false},
      {"PDF", "result.pdf", {"--rescale", "3000x4000"}, false},
      {"TIFF page copy", "result.tif", {}, true},
      {"JPEG into PDF", "result.pdf", {}, true},
  };
  /* Inputs for the shortcuts: a big uncompressed TIFF and a big JPEG. */
  const std::string bigTiff = path("big.tif"), bigJpeg = path("big.jpg");
  ASSERT_EQ(convert({"--rescale", "3000x4000", input_, bigTiff}).exitCode, 0);
  ASSERT_EQ(convert({"--rescale", "6000x8000", input_, bigJpeg}).exitCode, 0);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const int delays[] = {200000, 500000, 1500000};
  int n = 0;
  for (const StoppedRun &r : runs) {
    for (int d = 0; d < 3; ++d) {
      SCOPED_TRACE(std::string(r.name) + " stopped after " + std::to_string(delays[d] / 1000) + " ms");
      const std::string dir = path("stop" + std::to_string(n++));
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      const std::string out = dir + "/" + r.output;
      writeFile(out, "old");
      std::vector<std::string> args = {kConvert, "--quiet"};
      args.insert(args.end(), r.options.begin(), r.options.end());
      const std::string ext = out.substr(out.rfind('.'));
      args.push_back(!r.wholeFile ? input_ : ext == ".tif" ? bigTiff : bigJpeg);
      args.push_back(out);
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      pid_t pid;
      ASSERT_EQ(posix_spawn(&pid, kConvert, nullptr, nullptr, argv.data(), environ), 0);
      usleep(delays[d]);
      const int sig = signals[(n + d) % 3];
      kill(pid, sig);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      /* A signal that comes before the converter has set its handlers
       * ends it at once, before it has made any file. */
      const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!finished) {
        EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 128 + sig : WTERMSIG(status) == sig) << status;
      }
      EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
      EXPECT_TRUE(leftovers(tmp_).empty()) << leftovers(tmp_)[0];
      struct stat st {};
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      /* A run stopped after its output was put in place, on its way out,
       * leaves the new output, which must then be whole; a run stopped
       * before leaves the old one. */
      if (finished || readFile(out) != "old") {
        /* ImageMagick's policy keeps it from reading PDF: qpdf checks those. */
        ToolResult check =
            ext == ".pdf" ? runTool({"qpdf", "--check", out}) : runTool({"/usr/bin/identify", out});
        EXPECT_EQ(check.exitCode, 0) << check.output;
      }
      /* The folder holds the output and nothing else. */
      int entries = 0;
      if (DIR *dd = opendir(dir.c_str())) {
        while (dirent *e = readdir(dd)) entries += e->d_name[0] != '.';
        closedir(dd);
      }
      EXPECT_EQ(entries, 1);
      runTool({"rm", "-rf", "--", dir});
    }
  }
}

// ---- Many-page documents -------------------------------------------------------

/* Size of a file, -1 when there is none. */
long long fileSize(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

/* The pages pdfinfo counts in a PDF, -1 when it cannot read it. */
int pdfPages(const std::string &path) {
  ToolResult info = runTool({"/usr/bin/pdfinfo", path});
  const size_t at = info.output.find("Pages:");
  if (info.exitCode != 0 || at == std::string::npos) return -1;
  return atoi(info.output.c_str() + at + 6);
}

class QilConvertManyPages : public QilConvertOutput {
 protected:
  void SetUp() override {
    QilConvertOutput::SetUp();
    if (IsSkipped()) return;
    for (const char *tool : {"/usr/bin/tiffcp", "/usr/bin/pdfinfo", "/usr/bin/python3"})
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is not installed";
  }

  /* A TIFF of 2^doublings pages of 8 x 8 pixels, each the same page. */
  std::string manyPageTiff(int doublings) {
    std::string pages = path("pages0.tif");
    EXPECT_EQ(convert({"--rescale", "8x8", input_, pages}).exitCode, 0);
    for (int i = 1; i <= doublings; ++i) {
      const std::string doubled = path("pages" + std::to_string(i) + ".tif");
      EXPECT_EQ(runTool({"/usr/bin/tiffcp", pages, pages, doubled}).exitCode, 0);
      pages = doubled;
    }
    return pages;
  }

  /* A PDF of count pages, each drawing an 8 x 8 gray Flate image of its own,
   * written by the benchmarks' PDF writer. */
  std::string manyPagePdf(int count) {
    const std::string pdf = path("pages.pdf");
    const std::string script =
        "import sys, zlib\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from pdf_file import pdf_bytes\n"
        "count = int(sys.argv[3])\n"
        "objects = [b'<< /Type /Catalog /Pages 2 0 R >>', None]\n"
        "kids = []\n"
        "for i in range(count):\n"
        "    data = zlib.compress(bytes((i + k) & 255 for k in range(64)))\n"
        "    objects.append(b'<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray'\n"
        "                   b' /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\\nstream\\n' % "
        "len(data)\n"
        "                   + data + b'\\nendstream')\n"
        "    content = b'q 8 0 0 8 0 0 cm /Im0 Do Q'\n"
        "    objects.append(b'<< /Length %d >>\\nstream\\n' % len(content) + content + b'\\nendstream')\n"
        "    objects.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Contents %d 0 R'\n"
        "                   b' /Resources << /XObject << /Im0 %d 0 R >> >> >>' % (len(objects), len(objects) "
        "- 1))\n"
        "    kids.append(b'%d 0 R' % len(objects))\n"
        "objects[1] = b'<< /Type /Pages /Kids [' + b' '.join(kids) + b'] /Count %d >>' % count\n"
        "open(sys.argv[2], 'wb').write(pdf_bytes(objects))\n";
    EXPECT_EQ(runTool({"/usr/bin/python3", "-c", script, std::string(UVO_TEST_SOURCE_DIR) + "/bench", pdf,
                       std::to_string(count)})
                  .exitCode,
              0);
    return pdf;
  }
};

/* The largest of the run's temporary files in dir (the staged output),
 * 0 when there is none. */
long long stagedBytes(const std::string &dir) {
  long long most = 0;
  for (const std::string &name : leftovers(dir)) most = std::max(most, fileSize(dir + "/" + name));
  return most;
}

// A many-page PDF output stopped by SIGTERM while its pages go in, over an
// existing output and over none: the old file is as it was (or there is
// none), and nothing of the run is left beside it or in TMPDIR. The pages
// go into a temporary file, put in place only once the last page is in.
TEST_F(QilConvertManyPages, AStoppedManyPageDocumentLeavesTheOldFile) {
  const std::string tiff = manyPageTiff(11); /* 2048 pages */
  const std::string pdf = manyPagePdf(1000);
  const std::string old = "%PDF-1.4 an old document, kept as it is";
  int n = 0;
  for (const std::string &from : {tiff, pdf}) {
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(from == tiff ? "TIFF" : "PDF") + " to PDF" +
                   (existed ? " over an old file" : " over none"));
      const std::string dir = path("many" + std::to_string(n++));
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      const std::string out = dir + "/out.pdf";
      if (existed) writeFile(out, old);
      std::vector<std::string> args = {kConvert, "--quiet", from, out};
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      pid_t pid;
      ASSERT_EQ(posix_spawn(&pid, kConvert, nullptr, nullptr, argv.data(), environ), 0);
      /* Stopped once the document holds some pages, staged beside the
       * output (or, written where it is, in the output itself): mid-run. */
      const auto written = [&] {
        const long long direct = fileSize(out);
        return std::max(stagedBytes(dir), direct == (long long)old.size() ? 0 : direct);
      };
      int status = 0;
      bool ended = false;
      for (int wait = 0; wait < 60000 && written() < 20000; ++wait) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
          ended = true;
          break;
        }
        usleep(1000);
      }
      ASSERT_FALSE(ended) << "the run ended before it was stopped: " << status;
      kill(pid, SIGTERM);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 128 + SIGTERM : WTERMSIG(status) == SIGTERM)
          << status;
      EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir)[0];
      EXPECT_TRUE(leftovers(tmp_).empty()) << leftovers(tmp_)[0];
      if (existed) {
        EXPECT_EQ(readFile(out), old);
      } else {
        EXPECT_EQ(fileSize(out), -1);
      }
      runTool({"rm", "-rf", "--", dir});
    }
  }
}

// A PDF of many pages grows with its pages: each page added costs about the
// same, however many pages are there before it. The documents are whole
// (qpdf) and hold every page (pdfinfo).
TEST_F(QilConvertManyPages, ADocumentOfManyPagesGrowsWithItsPages) {
  const std::string tiff1024 = manyPageTiff(10), tiff2048 = path("pages11.tif");
  ASSERT_EQ(runTool({"/usr/bin/tiffcp", tiff1024, tiff1024, tiff2048}).exitCode, 0);
  const std::string out1024 = path("pages1024.pdf"), out2048 = path("pages2048.pdf");
  ASSERT_EQ(convert({"--quiet", tiff1024, out1024}).exitCode, 0);
  ASSERT_EQ(convert({"--quiet", tiff2048, out2048}).exitCode, 0);
  for (const auto &check : {std::make_pair(out1024, 1024), std::make_pair(out2048, 2048)}) {
    ToolResult qpdf = runTool({"/usr/bin/qpdf", "--check", check.first});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;
    EXPECT_EQ(pdfPages(check.first), check.second);
  }
  EXPECT_LT(fileSize(out2048), fileSize(out1024) * 5 / 2) << fileSize(out1024) << " " << fileSize(out2048);
  /* 256 of those pages moved from PDF to PDF: whole, every page there, at
   * about the size the pages had. */
  const std::string out256 = path("pages256.pdf"), moved = path("moved.pdf");
  ASSERT_EQ(convert({"--quiet", path("pages8.tif"), out256}).exitCode, 0);
  ASSERT_EQ(convert({"--quiet", out256, moved}).exitCode, 0);
  ToolResult qpdf = runTool({"/usr/bin/qpdf", "--check", moved});
  EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;
  EXPECT_EQ(pdfPages(moved), 256);
  EXPECT_LT(fileSize(moved), fileSize(out256) * 3 / 2);
}

// A PDF whose pages all draw one large 1-bit Flate image, to PDF: the
// image keeps its Flate data, stored once for all the pages, instead of
// 1.1 MB of raw samples a page; the pages show what the input's show.
TEST_F(QilConvertManyPages, PagesSharingOneImageStoreItOnce) {
  const std::string pdf = path("shared.pdf");
  const std::string script =
      "import sys, zlib\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from pdf_file import pdf_bytes\n"
      "side, count = 3000, 20\n"
      "row = bytes(side // 8)\n"
      "rows = b''.join(row if y % 100 else b'\\xff' * (side // 8) for y in range(side))\n"
      "data = zlib.compress(rows, 9)\n"
      "objects = [b'<< /Type /Catalog /Pages 2 0 R >>', None,\n"
      "           b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray'\n"
      "           b' /BitsPerComponent 1 /Filter /FlateDecode /Length %d >>\\nstream\\n' % (side, side, "
      "len(data))\n"
      "           + data + b'\\nendstream']\n"
      "content = b'q 720 0 0 720 0 0 cm /Im0 Do Q'\n"
      "objects.append(b'<< /Length %d >>\\nstream\\n' % len(content) + content + b'\\nendstream')\n"
      "kids = []\n"
      "for i in range(count):\n"
      "    objects.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 720 720] /Contents 4 0 R'\n"
      "                   b' /Resources << /XObject << /Im0 3 0 R >> >> >>')\n"
      "    kids.append(b'%d 0 R' % len(objects))\n"
      "objects[1] = b'<< /Type /Pages /Kids [' + b' '.join(kids) + b'] /Count %d >>' % count\n"
      "open(sys.argv[2], 'wb').write(pdf_bytes(objects))\n";
  ASSERT_EQ(
      runTool({"/usr/bin/python3", "-c", script, std::string(UVO_TEST_SOURCE_DIR) + "/bench", pdf}).exitCode,
      0);
  const std::string out = path("shared-out.pdf");
  ToolResult run = convert({"--quiet", pdf, out});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ToolResult qpdf = runTool({"/usr/bin/qpdf", "--check", out});
  EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;
  EXPECT_EQ(pdfPages(out), 20);
  EXPECT_LT(fileSize(out), fileSize(pdf) + 20 * 2000) << fileSize(pdf) << " " << fileSize(out);
  /* Every page shows the same image object, stored as Flate data. */
  ToolResult list = runTool({"/usr/bin/pdfimages", "-list", out});
  ASSERT_EQ(list.exitCode, 0) << list.output;
  std::istringstream lines(list.output);
  std::string line;
  std::set<std::string> objects;
  int images = 0;
  for (int skip = 0; skip < 2 && std::getline(lines, line);) ++skip;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields),
                               std::istream_iterator<std::string>()};
    ASSERT_GE(f.size(), 12u) << line;
    objects.insert(f[10]);
    ++images;
  }
  EXPECT_EQ(images, 20);
  ASSERT_EQ(objects.size(), 1u);
  ToolResult object = runTool({"/usr/bin/qpdf", "--show-object=" + *objects.begin(), out});
  EXPECT_NE(object.output.find("/Filter /FlateDecode"), std::string::npos) << object.output;
  /* The first and the last page drawn as the input's. */
  for (const char *page : {"1", "20"}) {
    ASSERT_EQ(
        runTool({"/usr/bin/pdftoppm", "-r", "10", "-gray", "-f", page, "-l", page, pdf, path("a")}).exitCode,
        0);
    ASSERT_EQ(
        runTool({"/usr/bin/pdftoppm", "-r", "10", "-gray", "-f", page, "-l", page, out, path("b")}).exitCode,
        0);
    const std::string suffix = std::string("-") + (page[1] ? "20" : "01") + ".pgm";
    EXPECT_EQ(readFile(path("a") + suffix), readFile(path("b") + suffix)) << "page " << page;
  }
}

// ---- Messages -----------------------------------------------------------------

// A failed run says what failed and names the user's output, without the
// driver's trace lines, a temporary file's name or a line twice.
TEST_F(QilConvertOutput, AFailedRunNamesTheOutputAndNothingInternal) {
  /* A PNG cut short fails while rows are written. */
  const std::string big = path("big.png"), cut = path("cut.png");
  ASSERT_EQ(convert({"--rescale", "300x400", input_, big}).exitCode, 0);
  const std::string bytes = readFile(big);
  writeFile(cut, bytes.substr(0, bytes.size() / 2));
  /* A PDF with a damaged cross-reference table, which the PDF library
   * warns about while it reads the file. */
  const std::string pdf = path("in.pdf"), damaged = path("damaged.pdf");
  ASSERT_EQ(convert({input_, pdf}).exitCode, 0);
  std::string text = readFile(pdf);
  const size_t xref = text.rfind("startxref");
  ASSERT_NE(xref, std::string::npos);
  writeFile(damaged, text.substr(0, xref) + "startxref\n99999\n%%EOF\n");
  for (const std::string &from : {cut, damaged}) {
    SCOPED_TRACE(from);
    const std::string out = path("out.tif");
    writeFile(out, "old");
    ToolResult run = convert({from, out});
    if (from == damaged && run.exitCode == 0) {
      /* Recovered: then only its warnings are shown, once each. */
      EXPECT_EQ(runTool({"/usr/bin/tiffinfo", out}).exitCode, 0);
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(run.output.find("qilconvert: failed: "), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(out), std::string::npos) << run.output;
      EXPECT_EQ(readFile(out), "old");
    }
    EXPECT_EQ(run.output.find("QIL_doProcess: QIL_try"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot be delivered for input type"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("/QIL"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("() ok"), std::string::npos) << run.output;
    std::set<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) EXPECT_TRUE(lines.insert(line).second) << line;
    EXPECT_TRUE(leftovers(dir_).empty());
  }
  /* The whole log is there for --verbose. */
  ToolResult verbose = convert({"--verbose", cut, path("v.tif")});
  EXPECT_NE(verbose.output.find("QIL_doProcess: QIL_tryConvertImageNoDecompress."), std::string::npos);
  /* A device that takes nothing: the run fails naming it. */
  ToolResult full = convert({"--type", "png", input_, "/dev/full"});
  EXPECT_EQ(full.exitCode, 1) << full.output;
  EXPECT_NE(full.output.find("/dev/full: No space left on device"), std::string::npos) << full.output;
  EXPECT_TRUE(leftovers(tmp_).empty());
}

// An empty input is named as empty: with an extension that gives its type,
// by the library's reader, before what the reader says of the missing
// header; without one, by the type choice.
TEST_F(QilConvertOutput, AnEmptyInputIsNamedEmpty) {
  const struct {
    const char *name, *said, *reader;
  } cases[] = {{"empty.png", " is empty", "ryxGetImageInfo() failed"},
               {"empty.tif", " is empty", "cannot get input image info"},
               {"empty", ": the file is empty", nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path(c.name);
    writeFile(in, "");
    ToolResult run = convert({in, path("out.png")});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const size_t named = run.output.find(in + c.said);
    EXPECT_NE(named, std::string::npos) << run.output;
    if (c.reader != nullptr) {
      EXPECT_NE(run.output.find(c.reader, named), std::string::npos) << run.output;
    }
  }
}

}  // namespace
