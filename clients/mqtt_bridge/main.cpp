// trevask-mqtt ROBOT [--broker mqtt://user:password@host:port] [-c FILE] [--max-sensor-rate N]
//
// Serves until SIGINT or SIGTERM; exits 2 on a bad command line or configuration, 1 when the
// robot's sections cannot be opened.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>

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
  bool help = false;
  const platform::Result parsed = mqtt_bridge::ParseArguments(argc, argv, options, help);
  if (help) {
    std::fputs(mqtt_bridge::UsageText().c_str(), stdout);
    return 0;
  }
  if (!parsed.ok()) {
    const std::string& text = parsed.message;
    std::fprintf(stderr, "trevask-mqtt: %s", text.c_str());
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stderr);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  mqtt_bridge::CMqttBridge bridge(options);
  if (const platform::Result started = bridge.Start(); !started.ok()) {
    std::fprintf(stderr, "trevask-mqtt: %s\n", started.message.c_str());
    return 1;
  }
  std::printf("trevask-mqtt: robot '%s' on %s:%d under %s/%s/\n", options.robot.c_str(), options.host.c_str(),
              options.port, options.topic_root.c_str(), options.robot.c_str());
  std::fflush(stdout);
  bridge.Run(g_stop);
  return 0;
}
