#!/usr/bin/env bash
# The main job, end to end on one machine: the simulated robot on UDP 127.0.0.1, the relay connected
# to it, and a Python client that reads sensors, drives a motor, takes a photo, plays a tune, records
# a voice segment and shows an LCD picture. Everything stops at the end and the files are listed.
#
#   bash scripts/demo.sh          headless: the relay without its window, the client in Python
#   bash scripts/demo.sh --gui    with a display: the relay's dialog and the dashboard instead
#   bash scripts/demo.sh --web    mosquitto, the MQTT bridge and the web dashboard, until Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

port="${DEMO_PORT:-47123}"
robot="${DEMO_ROBOT:-demo}"
out="$(mktemp -d /tmp/trevask-demo.XXXXXX)"
export TREVASK_CONFIG_DIR="$out/config"
export TALVENOR_LIBRARY="$root/build/control/libtalvenorctl.so"
export PYTHONPATH="$root/bindings/python${PYTHONPATH:+:$PYTHONPATH}"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

echo "== the simulated robot on udp 127.0.0.1:$port"
build/sim/robot-sim --udp "127.0.0.1:$port" --period 200 --audio-out "$out/heard-by-robot.wav" \
  >"$out/robot-sim.log" 2>&1 &
sim=$!
pids+=($sim)
sleep 0.3

if [ "${1:-}" = "--web" ]; then
  mqtt_port="${DEMO_MQTT_PORT:-1883}"
  ws_port="${DEMO_WS_PORT:-9001}"
  [ -f clients/web/dist/index.html ] || { echo "the web dashboard is not built (node and npm needed)"; exit 1; }
  printf 'bridge bridge-secret bridge %s\noperator operator-secret operator %s\nviewer viewer-secret viewer %s\n' \
    "$robot" "$robot" "$robot" >"$out/users"
  bash deploy/mosquitto/make-config.sh "$out/users" "$out/broker" --port "$mqtt_port" --ws-port "$ws_port" \
    --http-dir clients/web/dist >/dev/null
  echo "== mosquitto on mqtt://127.0.0.1:$mqtt_port and ws://0.0.0.0:$ws_port"
  /usr/sbin/mosquitto -c "$out/broker/mosquitto.conf" >"$out/mosquitto.out" 2>&1 &
  pids+=($!)
  echo "== the relay for robot '$robot'"
  build/relay/app/trevask --headless --wifi 127.0.0.1 --port "$port" --robot "$robot" >"$out/trevask.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "Connected" "$out/trevask.log" && break; sleep 0.1; done
  echo "== the bridge: trevask-mqtt $robot --broker mqtt://bridge:…@127.0.0.1:$mqtt_port"
  build/clients/mqtt_bridge/trevask-mqtt "$robot" --broker "mqtt://bridge:bridge-secret@127.0.0.1:$mqtt_port" \
    >"$out/bridge.log" 2>&1 &
  pids+=($!)
  echo
  echo "   Open http://127.0.0.1:$ws_port/index.html?robot=$robot&user=operator&password=operator-secret"
  echo "   (viewer / viewer-secret may look but not call). Ctrl-C ends the demo; its files are in $out."
  wait
  exit 0
fi

if [ "${1:-}" = "--gui" ]; then
  echo "== the relay's dialog: choose Wi-Fi Connection, IP 127.0.0.1, port $port, Robot ID $robot, Connect"
  build/relay/app/trevask &
  pids+=($!)
  echo "== the dashboard for robot '$robot'"
  build/clients/dashboard/talvenor-dashboard "$robot"
  exit 0
fi

echo "== the relay: trevask --headless --wifi 127.0.0.1 --port $port --robot $robot"
build/relay/app/trevask --headless --wifi 127.0.0.1 --port "$port" --robot "$robot" >"$out/trevask.log" 2>&1 &
relay=$!
pids+=($relay)
for _ in $(seq 100); do grep -q "Connected" "$out/trevask.log" && break; sleep 0.1; done
grep -q "Connected" "$out/trevask.log" || { cat "$out/trevask.log"; echo "the relay did not connect"; exit 1; }
sed 's/^/   relay: /' "$out/trevask.log"

echo "== the Python client (examples/python/robot_tour.py)"
python3 examples/python/robot_tour.py "$robot" "$out" | sed 's/^/   client: /'

echo "== stopping the relay and the robot"
kill -TERM "$relay"
wait "$relay" || true
kill -TERM "$sim"
wait "$sim" || true
echo "== what the robot received:"
grep -E "received|firmware|wrote" "$out/robot-sim.log" | cut -c1-120 | sed "s/^/   /" | head -40
echo "== the files of this run are in $out:"
ls -l "$out" | sed 's/^/   /'
for f in photo.bmp tune.wav voice.wav lcd.bmp heard-by-robot.wav; do
  [ -s "$out/$f" ] || { echo "missing: $out/$f"; exit 1; }
done
echo "== done"
