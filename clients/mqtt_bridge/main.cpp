// trevask-mqtt ROBOT [--broker mqtt://user:password@host:port] [-c FILE] [--max-sensor-rate N]
//
// Serves until SIGINT or SIGTERM; exits 2 on a bad command line or configuration, 1 when the
// robot's sections cannot be opened.
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "clients/mqtt_bridge/bridge_options.h"
#include "clients/mqtt_bridge/mqtt_bridge.h"

namespace {

// Written by the signal handler, read by the loop: a lock-free atomic is safe in a handler.
std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop.store(true, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
  mqtt_bridge::BridgeOptions options;
  std::string error;
  bool help = false;
  if (!mqtt_bridge::ParseArguments(argc, argv, options, error, help)) {
    std::fprintf(help ? stdout : stderr, "%s%s", help ? "" : "trevask-mqtt: ", error.c_str());
    if (!error.empty() && error.back() != '\n') std::fputc('\n', help ? stdout : stderr);
    return help ? 0 : 2;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  mqtt_bridge::CMqttBridge bridge(options);
  if (!bridge.Start(error)) {
    std::fprintf(stderr, "trevask-mqtt: %s\n", error.c_str());
    return 1;
  }
  std::printf("trevask-mqtt: robot '%s' on %s:%d under %s/%s/\n", options.robot.c_str(), options.host.c_str(),
              options.port, options.topic_root.c_str(), options.robot.c_str());
  std::fflush(stdout);
  bridge.Run(g_stop);
  return 0;
}
