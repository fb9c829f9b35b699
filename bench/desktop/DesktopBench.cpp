// The desktop program's two speed goals, each beside a peer measured in the same run:
//
// - Cold start: from starting the process to the start screen drawn, on the demo issue
//   (marnivale --quit-when-shown prints "shown" after the first paint; the clock stops when
//   the line arrives, the process's end is not counted). Peer: this binary started as a bare
//   Qt program that shows one empty window of the same size the same way: the floor any Qt
//   program pays.
// - A keystroke in the search box of a 100,000-record PC-cheat table: the text set, Locate
//   on "TITEL" (case-insensitive, partial), the grid following and repainting, the text view
//   showing the found record. Peer: the same typing over a plain sorted list in memory (binary
//   search on folded titles) with a Qt list model in the same grid, repainted the same way.
//
// The ratios printed at the end are program time / peer time. The platform is the offscreen
// one unless QT_QPA_PLATFORM or a DISPLAY (xvfb-run) says otherwise. MARNIVALE_BENCH_RECORDS sets the record count.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QStringListModel>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/core/LinkSettings.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Unit1.h"
#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"
#include "platform/Text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string g_self;

int RecordCount() {
  const char* env = std::getenv("MARNIVALE_BENCH_RECORDS");
  const int n = env ? std::atoi(env) : 100000;
  return n > 10 ? n : 100000;
}

// Starts a program and returns the seconds until it printed "shown"; negative when it could
// not be started, never said so or failed. The program is waited for outside the time.
double TimeToShown(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  std::string said;
  char buf[64];
  double seconds = -1;
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    said.append(buf, std::size_t(n));
    if (said.find("shown\n") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void TimeStarts(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    const double s = TimeToShown(args);
    if (s < 0) {
      state.SkipWithError("the program did not show its window");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_Program_ColdStart(benchmark::State& state) {
  const std::string instance = "marnivale-bench-" + std::to_string(::getpid());
  setenv("MARNIVALE_INSTANCE", instance.c_str(), 1);
  TimeStarts(state, {MARNIVALE_BIN, "--issue-dir", MARNIVALE_DEMO_DIR, "--registry", MARNIVALE_DEMO_REGISTRY,
                     "--quit-when-shown"});
}

void BM_Peer_ColdStart(benchmark::State& state) { TimeStarts(state, {g_self, "--bare-window"}); }

// The bare Qt program of the start-up peer.
class BareWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) {
      std::fputs("shown\n", stdout);
      std::fflush(stdout);
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    painted_ = true;
  }
  bool painted_ = false;
};

int RunBareWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow w;
  w.setFixedSize(394, 286);
  w.setWindowTitle(QStringLiteral(" Marnivale 09.2008"));
  w.show();
  return app.exec();
}

const char* const kSyllables[] = {"ka", "lo", "mer", "tin", "ab", "vor", "qui", "zen", "dra", "pol",
                                  "ix", "sun", "gar", "bel", "to", "wen", "rak", "ol", "us", "fe"};

// A 100,000-record issue (PC cheats; the other two tables nearly empty) in a folder of its own.
struct BigIssue {
  fs::path dir;
  std::vector<std::string> titles;
  std::vector<std::string> keystrokes;  // what the box holds after each key

  BigIssue() {
    dir = fs::temp_directory_path() / ("marnivale_bench_desktop_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937 rng(9);
    for (int i = 0; i < RecordCount(); ++i) {
      std::string t;
      const int parts = 2 + int(rng() % 3);
      for (int p = 0; p < parts; ++p) t += kSyllables[rng() % 20];
      t[0] = char(t[0] - 32);
      titles.push_back(t + " " + std::to_string(i));
    }
    Make("News.nwt", titles, 300);
    Make("walks.nwt", {"Walk 1"}, 300);
    Make("kons.nwt", {"Console 1"}, 300, true);
    // Typing four letters of a title, then starting on the next one.
    for (int k = 0; k < 400; ++k) {
      const std::string& t = titles[rng() % titles.size()];
      for (std::size_t n = 1; n <= 4 && n <= t.size(); ++n) {
        std::string typed = t.substr(0, n);
        if (rng() % 2) typed = platform::AsciiUpper(typed);
        keystrokes.push_back(typed);
      }
    }
  }
  ~BigIssue() { fs::remove_all(dir); }

  void Make(const std::string& name, const std::vector<std::string>& rows, int memoBytes, bool console = false) {
    flat::TTableSchema schema;
    schema.Fields = {flat::FieldSchema("Titel", 'S', 81), flat::FieldSchema("Text", 'M'),
                     flat::FieldSchema("Date", 'D'), flat::FieldSchema("Seite", 'S', 31)};
    flat::TIndexSchema primary, noCase;
    primary.Name = "Primary";
    primary.Fields = {"Titel"};
    noCase.Name = "TitelNoCase";
    noCase.Fields = {"Titel"};
    noCase.CaseInsensitive = true;
    if (console) {
      schema.Fields.push_back(flat::FieldSchema("System", 'S', 31));
      schema.Fields.push_back(flat::FieldSchema("art", 'S', 31));
      primary.Fields.push_back("System");
    }
    schema.Indexes = {primary, noCase};
    schema.BlobBlockSize = 512;
    const std::string path = (dir / name).string();
    flat::CreateTable(path, schema);
    flat::TNarwe ds;
    ds.SetTableName(path);
    ds.Open();
    const std::string memo = "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier New;}}\\f0\\fs20 {\\b Cheats}\\par " +
                             std::string(std::size_t(memoBytes), 'x') + "\\par }";
    for (const std::string& r : rows) {
      ds.Append();
      ds.FieldByName("Titel").SetAsString(r);
      ds.FieldByName("Text").SetAsString(memo);
      ds.FieldByName("Date").SetAsDateTime(39700);
      if (console) ds.FieldByName("System").SetAsString("Wii");
      ds.Post();
    }
  }
};

BigIssue& Issue() {
  static BigIssue issue;
  return issue;
}

void BM_Program_SearchKeystroke(benchmark::State& state) {
  BigIssue& issue = Issue();
  const QString old = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(issue.dir.string()));
  platform::Registry registry;
  app::LinkSettings links;
  app::NoUpdateRun update;
  ui::TForm1 main(registry, links, update, nullptr);
  main.show();
  QApplication::processEvents();
  QLineEdit& box = main.SearchBox(ui::kPcCheats);
  ui::TDBGrid& grid = main.Grid(ui::kPcCheats);
  std::size_t k = 0, found = 0;
  for (auto _ : state) {
    const std::string& typed = issue.keystrokes[k++ % issue.keystrokes.size()];
    box.setText(QString::fromStdString(typed));
    grid.viewport()->repaint();
    main.TextView(ui::kPcCheats).viewport()->repaint();
    found += grid.currentIndex().row() >= 0;
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a typed prefix was not found");
  QDir::setCurrent(old);
}

void BM_Peer_SearchKeystroke(benchmark::State& state) {
  BigIssue& issue = Issue();
  // The titles sorted by their folded form, as a plain in-memory list.
  std::vector<std::string> folded;
  for (const std::string& t : issue.titles) folded.push_back(platform::AsciiUpper(t));
  std::vector<std::size_t> order(folded.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return folded[a] < folded[b]; });
  std::vector<std::string> sortedFolded;
  QStringList shown;
  for (std::size_t i : order) {
    sortedFolded.push_back(folded[i]);
    shown << QString::fromStdString(issue.titles[i]);
  }
  QWidget window;
  window.setFixedSize(797, 565);
  QLineEdit box(&window);
  box.setGeometry(28, 110, 262, 22);
  QStringListModel model(shown);
  QTableView grid(&window);
  grid.setGeometry(4, 136, 286, 403);
  grid.setModel(&model);
  grid.verticalHeader()->setVisible(false);
  grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid.setSelectionBehavior(QAbstractItemView::SelectRows);
  window.show();
  QApplication::processEvents();
  std::size_t k = 0, found = 0;
  QObject::connect(&box, &QLineEdit::textChanged, [&](const QString& text) {
    const std::string key = platform::AsciiUpper(text.toStdString());
    auto it = std::lower_bound(sortedFolded.begin(), sortedFolded.end(), key);
    if (it != sortedFolded.end() && it->compare(0, key.size(), key) == 0) {
      const QModelIndex at = model.index(int(it - sortedFolded.begin()), 0);
      grid.selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      grid.scrollTo(at);
      ++found;
    }
  });
  for (auto _ : state) {
    box.setText(QString::fromStdString(issue.keystrokes[k++ % issue.keystrokes.size()]));
    grid.viewport()->repaint();
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a typed prefix was not found");
}

BENCHMARK(BM_Program_ColdStart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_Peer_ColdStart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_Program_SearchKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_SearchKeystroke)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void PrintRatios() {
    std::printf("\nprogram / peer (time per operation; below 1 means the program is faster)\n");
    for (const auto& [name, t] : times_) {
      if (name.rfind("BM_Program_", 0) != 0) continue;
      auto it = times_.find("BM_Peer_" + name.substr(11));
      if (it != times_.end() && it->second > 0) std::printf("  %-24s %8.3f\n", name.substr(11).c_str(), t / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare-window") return RunBareWindow(argc, argv);
  // Under a display (xvfb-run) the windows go to it; without one, to the offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  g_self = fs::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  std::printf("records: %d (building the issue...)\n", RecordCount());
  Issue();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
