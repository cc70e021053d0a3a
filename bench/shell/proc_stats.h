// Process figures read from /proc, shared by the shell benchmarks.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace larkscrib::bench {

// Processes whose parent chain leads to `root`, `root` included.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0 || tree.contains(pid)) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      if (tree.contains(parent)) {
        tree.insert(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  return {tree.begin(), tree.end()};
}

inline long rollup_kib(pid_t pid, const std::string& field) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; rollup >> key;) {
    long value;
    if (key == field && rollup >> value) return value;
  }
  return 0;
}

inline long pss_kib(pid_t pid) { return rollup_kib(pid, "Pss:"); }

inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// One thread's name and its context switches so far: each is one wake-up of a thread that had
// slept or was preempted.
struct ThreadSwitches {
  std::string name;
  long count = 0;
};

// Context switches of each thread of `pid` by thread id.
inline std::map<std::string, ThreadSwitches> context_switches(pid_t pid) {
  std::map<std::string, ThreadSwitches> by_thread;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return by_thread;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    ThreadSwitches thread;
    std::ifstream comm(task + "/comm");
    std::getline(comm, thread.name);
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        thread.count += std::atol(line.substr(line.find(':') + 1).c_str());
      }
    }
    by_thread[entry->d_name] = thread;
  }
  closedir(dir);
  return by_thread;
}

// The web content process among `root`'s descendants, or 0.
inline pid_t web_process(pid_t root) {
  for (pid_t pid : process_tree(root)) {
    if (process_name(pid) == "WebKitWebProces") return pid;
  }
  return 0;
}

// Wake-ups per second of the web process over `seconds` of leaving it alone, in all and by thread
// name (threads of one name summed: the engine's collector runs on several "HeapHelper"s). Threads
// may come and go meanwhile, so the counts are sampled every 100 ms: a thread that started counts
// from zero and one that ended keeps what it was last seen with.
struct WebWakeups {
  double per_second = -1;
  std::map<std::string, double> by_thread;
};

inline WebWakeups web_wakeups(pid_t root, int seconds) {
  pid_t web = web_process(root);
  if (web == 0) return {};
  std::map<std::string, ThreadSwitches> first = context_switches(web), last = first;
  for (int i = 0; i < seconds * 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& [tid, thread] : context_switches(web)) last[tid] = thread;
  }
  WebWakeups result{0, {}};
  for (const auto& [tid, thread] : last) {
    auto start = first.find(tid);
    double woke =
        static_cast<double>(thread.count - (start == first.end() ? 0 : start->second.count));
    result.per_second += woke / seconds;
    if (woke > 0) result.by_thread[thread.name] += woke / seconds;
  }
  return result;
}

// `field` of smaps_rollup ("Pss:", "Pss_Anon:") summed over `root` and its descendants.
inline long tree_rollup_kib(pid_t root, const std::string& field = "Pss:") {
  long total = 0;
  for (pid_t pid : process_tree(root)) total += rollup_kib(pid, field);
  return total;
}

inline long tree_pss_kib(pid_t root) { return tree_rollup_kib(root); }

// Seconds a page is left alone before its wake-ups are counted: BENCH_SETTLE, else `fallback`.
inline std::chrono::seconds settle_time(int fallback) {
  const char* given = std::getenv("BENCH_SETTLE");
  return std::chrono::seconds(given ? std::max(3, std::atoi(given)) : fallback);
}

}  // namespace larkscrib::bench
