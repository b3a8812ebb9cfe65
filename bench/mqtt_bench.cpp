// The MQTT rows of trevask-bench: a robot through its relay and trevask-mqtt to a subscriber of a
// real mosquitto broker (latency, call round trips, pictures per second, the bridge's CPU), and eight
// bridged robots on one broker with a subscriber that checks nothing is lost.
#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench/bench_common.h"
#include "exchange/frame.h"
#include "exchange/protocol.h"
#include "relay/link/link_manager.h"
#include "sim/sim_thread.h"
#include "tests/mqtt_test_support.h"

namespace bench {
namespace {

using nlohmann::json;
using testing_support::Broker;
using testing_support::Message;
using testing_support::Subscriber;

// A simulated robot, its relay (in this process) and its bridge (a process of its own).
struct Chain {
  Chain(const std::string& robot_name, const Broker& broker, sim::SimOptions options = {})
      : robot(robot_name), sim(sim::StartUdpSim(options)) {
    relay::LinkConfig choices;
    choices.kind = relay::LinkKind::kWifi;
    choices.ip_address = htonl(0x7F000001);
    choices.udp_port = sim->UdpPort();
    choices.robot_id = robot;
    ui = std::make_unique<relay::NullLinkEvents>(choices);
    link = std::make_unique<relay::CLinkManager>(*ui);
    link->StartConnection();
    while (!ui->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bridge = Spawn({MQTT_BRIDGE_BIN, robot, "--broker",
                    "mqtt://bridge:bridge-pw@127.0.0.1:" + std::to_string(broker.port())});
  }
  ~Chain() {
    kill(bridge, SIGTERM);
    waitpid(bridge, nullptr, 0);
    link->RequestStop();
    link->WaitForConnectionThread();
  }
  std::string Topic(const std::string& sub) const { return "talvenor/" + robot + "/" + sub; }
  // A standard sensor record whose first byte (sonar1) is `number`.
  void Inject(int number) {
    uint8_t payload[40] = {};
    payload[0] = static_cast<uint8_t>(number);
    exchange::Frame f =
        exchange::Frame::Make(exchange::kDestComputer, 0, exchange::kTypeStandardSensor, payload, 40);
    sim->robot().Inject(std::vector<uint8_t>(f.bytes, f.bytes + f.size));
  }

  std::string robot;
  std::unique_ptr<sim::RunningSim> sim;
  std::unique_ptr<relay::NullLinkEvents> ui;
  std::unique_ptr<relay::CLinkManager> link;
  pid_t bridge = -1;
};

bool LinkUp(Subscriber& sub, const Chain& chain) {
  return !sub.WaitForMessage(chain.Topic("link"),
                             [](const Message& m) { return m.payload.find("\"up\"") != std::string::npos; })
              .topic.empty();
}

std::pair<double, double> Percentiles(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void BenchMqtt() {
  Broker broker(DEPLOY_DIR, "*");
  if (!broker.ok()) return (void)std::fprintf(stderr, "mqtt: the broker did not start\n");
  Subscriber sub(broker.port(), "operator", "operator-pw", "bench-mqtt");
  sub.WaitConnected();
  sub.Subscribe("talvenor/#");
  {
    Chain chain("mqb" + std::to_string(getpid()), broker);
    if (!LinkUp(sub, chain)) return (void)std::fprintf(stderr, "mqtt: the bridge did not come up\n");
    // Robot to subscriber: numbered records injected at the robot, each timed to its message.
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
      const auto sent = Clock::now();
      chain.Inject(i % 256);
      const Message m = sub.WaitForMessage(
          chain.Topic("sensors/standard"),
          [&](const Message& msg) {
            if (msg.at < sent) return false;
            const json j = json::parse(msg.payload, nullptr, false);
            return j.is_object() && j.value("sonar1", -1) == i % 256;
          },
          1000);
      if (!m.topic.empty()) latencies.push_back(Ms(m.at - sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(7 + i % 23));
    }
    const auto lat = Percentiles(latencies);
    AddRow("robot to MQTT subscriber (relay, control, bridge, broker), p50 / p99",
           Fmt("%.1f ms", lat.first) + " / " + Fmt("%.1f ms", lat.second) +
               Fmt(" (%.0f samples)", double(latencies.size())),
           "target p99 3 ms (was 40 ms on the tick)", Fmt("%.2f", lat.second / 3.0));

    // Call round trips: a getter, answered by the bridge from the latest record.
    std::vector<double> trips;
    for (int i = 0; i < 200; ++i) {
      const std::string id = "b" + std::to_string(i);
      const auto t0 = Clock::now();
      sub.Publish(chain.Topic("call"), json{{"id", id}, {"method", "GetSensorSonar1"}}.dump());
      const Message m = sub.WaitForMessage(
          chain.Topic("reply/" + id), [](const Message&) { return true; }, 2000);
      if (!m.topic.empty()) trips.push_back(Ms(m.at - t0));
    }
    const auto rt = Percentiles(trips);
    AddRow("MQTT call round trip (GetSensorSonar1), p50 / p99",
           Fmt("%.1f ms", rt.first) + " / " + Fmt("%.1f ms", rt.second), "target p99 50 ms",
           Fmt("%.2f", rt.second / 50.0));

    // The bridge's CPU while all three records stream at the robot's default 100 ms period.
    sub.Publish(chain.Topic("call"), R"({"id": "on", "method": "EnableAllSensorSending"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double c0 = Read(chain.bridge).cpu_s;
    const long w0 = Switches(chain.bridge);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = 100.0 * (Read(chain.bridge).cpu_s - c0) / 3.0;
    const double wakeups = static_cast<double>(Switches(chain.bridge) - w0) / 3.0;
    AddRow("bridge CPU, one robot streaming 30 records/s",
           Fmt("%.1f%% CPU", cpu) + Fmt(", %.0f wake-ups/s", wakeups), "target 8 bridges 10%: 1.25% each",
           Fmt("%.2f", cpu / 1.25));
  }
  {
    // Pictures: the robot sends one every 20 ms without being asked.
    sim::SimOptions options;
    options.camera_period_ms = 20;
    Chain chain("mqp" + std::to_string(getpid()), broker, options);
    LinkUp(sub, chain);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t p0 = sub.Count(chain.Topic("camera"));
    const double c0 = Read(chain.bridge).cpu_s;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double pictures = static_cast<double>(sub.Count(chain.Topic("camera")) - p0) / 3.0;
    const double cpu = 100.0 * (Read(chain.bridge).cpu_s - c0) / 3.0;
    AddRow("pictures through the broker (robot sends one every 20 ms)",
           Fmt("%.1f pictures/s", pictures) + Fmt(", bridge %.1f%% CPU", cpu),
           "the robot's 50/s, one on its way at a time", Fmt("%.2f", pictures / 50.0));
  }
}

void BenchMqttFleet() {
  constexpr int kRobots = 8, kRecords = 100, kCalls = 50;
  Broker broker(DEPLOY_DIR, "*");
  if (!broker.ok()) return (void)std::fprintf(stderr, "mqtt-fleet: the broker did not start\n");
  Subscriber sub(broker.port(), "operator", "operator-pw", "bench-fleet");
  sub.WaitConnected();
  sub.Subscribe("talvenor/#");
  std::vector<std::unique_ptr<Chain>> chains;
  for (int i = 0; i < kRobots; ++i)
    chains.push_back(
        std::make_unique<Chain>("mqf" + std::to_string(getpid()) + "_" + std::to_string(i), broker));
  for (auto& c : chains)
    if (!LinkUp(sub, *c)) return (void)std::fprintf(stderr, "mqtt-fleet: a bridge did not come up\n");
  double cpu0 = 0;
  for (auto& c : chains) cpu0 += Read(c->bridge).cpu_s;
  const auto t0 = Clock::now();
  // Every robot: a numbered record every 50 ms (slower than the control's 30 ms tick, so a clean link
  // loses none), and a call after every other record.
  for (int n = 0; n < kRecords; ++n) {
    for (int r = 0; r < kRobots; ++r) {
      chains[r]->Inject(n);
      if (n % 2 == 0 && n / 2 < kCalls)
        sub.Publish(chains[r]->Topic("call"), json{{"id", "f" + std::to_string(n / 2)},
                                                   {"method", "DcMotorPwmNonTimeCtr"},
                                                   {"args", {1, n / 2}}}
                                                  .dump());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the last ones on their way
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu1 = 0;
  for (auto& c : chains) cpu1 += Read(c->bridge).cpu_s;
  int records_lost = 0, replies_lost = 0, frames_lost = 0;
  const std::vector<Message> all = sub.All();
  for (auto& c : chains) {
    std::vector<bool> seen(kRecords, false);
    int replies = 0;
    for (const Message& m : all) {
      if (m.topic == c->Topic("sensors/standard")) {
        const json j = json::parse(m.payload, nullptr, false);
        const int v = j.is_object() ? j.value("sonar1", -1) : -1;
        if (v >= 0 && v < kRecords) seen[static_cast<std::size_t>(v)] = true;
      } else if (m.topic.rfind(c->Topic("reply/f"), 0) == 0) {
        ++replies;
      }
    }
    records_lost += static_cast<int>(std::count(seen.begin(), seen.end(), false));
    replies_lost += kCalls - replies;
    int frames = 0;
    for (const auto& f : c->sim->robot().ReceivedFrames())
      frames += f.size() > exchange::kOffDataType && f[exchange::kOffDataType] == exchange::kTypeDcMotorPwm;
    frames_lost += kCalls - frames;
  }
  AddRow("eight bridged robots on one broker: records, calls and frames lost",
         Fmt("%.0f", records_lost) + Fmt(" of %.0f records, ", kRobots * kRecords) +
             Fmt("%.0f", replies_lost) + Fmt(" of %.0f replies, ", kRobots * kCalls) +
             Fmt("%.0f", frames_lost) + Fmt(" of %.0f frames", kRobots * kCalls),
         "none lost", records_lost + replies_lost + frames_lost == 0 ? "ok" : "LOST");
  const double cpu = 100.0 * (cpu1 - cpu0) / seconds;
  AddRow("eight bridges, 20 records/s and 10 calls/s each", Fmt("%.1f%% CPU together", cpu),
         "target 10% of a core", Fmt("%.2f", cpu / 10.0));
  chains.clear();
}

}  // namespace bench
