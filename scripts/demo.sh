#!/usr/bin/env bash
# The main job, end to end on one machine: the simulated robot on UDP 127.0.0.1, the relay connected
# to it, and a Python client that reads sensors, drives a motor, takes a photo, plays a tune, records
# a voice segment and shows an LCD picture. Everything stops at the end and the files are listed.
#
#   bash scripts/demo.sh          headless: the relay without its window, the client in Python
#   bash scripts/demo.sh --gui    with a display: the relay's dialog and the dashboard instead
#   bash scripts/demo.sh --web    mosquitto, the MQTT bridge and the web dashboard, until Ctrl-C
#   bash scripts/demo.sh --web --check   the same, checked part by part, then ended (for tests)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
if [ -z "${DEMO_NO_BUILD:-}" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" >/dev/null
fi

# A port nobody listens on now (a broker already on 1883, a second demo: no clash).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port="${DEMO_PORT:-$(free_port)}"
robot="${DEMO_ROBOT:-demo$$}"
out="$(mktemp -d /tmp/trevask-demo.XXXXXX)"
export TREVASK_CONFIG_DIR="$out/config"
build="${DEMO_BUILD:-build}"  # the build folder whose programs run
export TALVENOR_LIBRARY="$(cd "$build" && pwd)/control/libtalvenorctl.so"
export PYTHONPATH="$root/bindings/python${PYTHONPATH:+:$PYTHONPATH}"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

echo "== the simulated robot on udp 127.0.0.1:$port"
"$build"/sim/robot-sim --udp "127.0.0.1:$port" --period 200 --audio-out "$out/heard-by-robot.wav" \
  >"$out/robot-sim.log" 2>&1 &
sim=$!
pids+=($sim)
for _ in $(seq 50); do grep -q "ready on" "$out/robot-sim.log" && break; sleep 0.1; done

# Waits until `what` holds (a command), or says which part did not start, with its log, and fails.
started() {
  local what="$1" log="$2" check="$3"
  for _ in $(seq 150); do eval "$check" && return 0; sleep 0.1; done
  echo "$what did not start; its log ($log):" >&2
  tail -20 "$log" >&2
  exit 1
}

if [ "${1:-}" = "--web" ]; then
  mqtt_port="${DEMO_MQTT_PORT:-$(free_port)}"
  ws_port="${DEMO_WS_PORT:-$(free_port)}"
  [ -f clients/web/dist/index.html ] || { echo "the web dashboard is not built (node and npm needed)"; exit 1; }
  printf 'bridge bridge-secret bridge %s\noperator operator-secret operator %s\nviewer viewer-secret viewer %s\n' \
    "$robot" "$robot" "$robot" >"$out/users"
  bash deploy/mosquitto/make-config.sh "$out/users" "$out/broker" --port "$mqtt_port" --ws-port "$ws_port" \
    --http-dir clients/web/dist >/dev/null
  echo "== mosquitto on mqtt://127.0.0.1:$mqtt_port and ws://0.0.0.0:$ws_port"
  /usr/sbin/mosquitto -c "$out/broker/mosquitto.conf" >"$out/mosquitto.out" 2>&1 &
  pids+=($!)
  started "mosquitto" "$out/broker/mosquitto.log" \
    "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $mqtt_port), 1)' 2>/dev/null"
  echo "== the relay for robot '$robot'"
  "$build"/relay/app/trevask --headless --wifi 127.0.0.1 --port "$port" --robot "$robot" >"$out/trevask.log" 2>&1 &
  pids+=($!)
  started "the relay" "$out/trevask.log" 'grep -q "Connected" "$out/trevask.log"'
  # Sounds the page may play: the files folder holds a sample.
  mkdir -p "$out/sounds"
  cp examples/sounds/chime.wav "$out/sounds/"
  echo "== the bridge: trevask-mqtt $robot --broker mqtt://bridge:…@127.0.0.1:$mqtt_port --files-dir $out/sounds"
  "$build"/clients/mqtt_bridge/trevask-mqtt "$robot" --broker "mqtt://bridge:bridge-secret@127.0.0.1:$mqtt_port" \
    --files-dir "$out/sounds" >"$out/bridge.log" 2>&1 &
  pids+=($!)
  started "the bridge" "$out/bridge.log" 'grep -q "connected to the broker" "$out/bridge.log"'
  # The robot sends its readings from the start, so the page has something to show.
  python3 -c "import sys, talvenor; c = talvenor.Control(sys.argv[1], wait=10); c.EnableAllSensorSending(); c.close()" \
    "$robot"
  url="http://127.0.0.1:$ws_port/index.html?robot=$robot&user=operator&password=operator-secret&live=1"
  started "the web page" "$out/mosquitto.out" "python3 -c 'import urllib.request; urllib.request.urlopen(\"$url\", timeout=2)' 2>/dev/null"
  if [ "${2:-}" = "--check" ]; then
    echo "== every part answers: broker, relay, bridge, page ($url)"
    exit 0
  fi
  echo
  echo "   Open $url"
  echo "   (viewer / viewer-secret may look but not call; the sound chime.wav can be played)."
  echo "   Ctrl-C ends the demo; its files are in $out."
  wait
  exit 0
fi

if [ "${1:-}" = "--gui" ]; then
  echo "== the relay's dialog: choose Wi-Fi Connection, IP 127.0.0.1, port $port, Robot ID $robot, Connect"
  "$build"/relay/app/trevask &
  pids+=($!)
  echo "== the dashboard for robot '$robot'"
  "$build"/clients/dashboard/talvenor-dashboard "$robot"
  exit 0
fi

echo "== the relay: trevask --headless --wifi 127.0.0.1 --port $port --robot $robot"
"$build"/relay/app/trevask --headless --wifi 127.0.0.1 --port "$port" --robot "$robot" >"$out/trevask.log" 2>&1 &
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
