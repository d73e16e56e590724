#!/usr/bin/env python3
"""Round trips of browser-bridge beside a Node.js host doing the same job and /bin/true as
the floor. A round trip is what a browser pays per question: process start, one framed
status request, the reply read to the end, exit. The sides take turns in rounds so that
the load of a shared machine falls on all of them alike; peak memory is the largest
resident size of any start."""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

REQUEST = b'{"v":1,"kind":"status"}'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bridge', required=True, help='the browser-bridge binary')
    parser.add_argument('--also', action='append', default=[], metavar='LABEL=PATH',
                        help='another build of the host to run beside it')
    parser.add_argument('--runs', type=int, default=300, help='round trips per native side')
    parser.add_argument('--rounds', type=int, default=10)
    parser.add_argument('--app-id', default='org.quelt.Quelt')
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix='bridge-bench-')
    companion = None
    try:
        driver = os.path.join(work, 'roundtrip')
        subprocess.run(['cc', '-O2', '-static', '-o', driver, os.path.join(here, 'roundtrip.c')],
                       check=True)
        request = os.path.join(work, 'request')
        with open(request, 'wb') as f:
            f.write(struct.pack('=I', len(REQUEST)) + REQUEST)

        # A running companion: a copy of sleep under the app identifier, and its status file.
        stand_in = os.path.join(work, args.app_id)
        shutil.copy('/bin/sleep', stand_in)
        companion = subprocess.Popen([stand_in, '900'])
        folder = os.path.join(work, 'data', args.app_id)
        os.makedirs(folder)
        with open(os.path.join(folder, 'native-status.json'), 'w') as f:
            f.write('{"account_id":"acc-bench","device_id":"dev-bench","can_notify":true,'
                    '"phone_notifications":true,"pid":%d}' % companion.pid)
        env = {'HOME': work, 'XDG_DATA_HOME': os.path.join(work, 'data'),
               'PATH': '/usr/bin:/bin', 'QUELT_APP_ID': args.app_id}

        node_runs = max(2, args.runs // 10)
        sides = [('/bin/true (floor)', ['/bin/true'], args.runs, False),
                 ('browser-bridge', [os.path.abspath(args.bridge)], args.runs, True)]
        for extra in args.also:
            label, _, path = extra.partition('=')
            sides.append((label, [os.path.abspath(path)], args.runs, True))
        sides.append(('node host.js', [shutil.which('node'), os.path.join(here, 'host.js')],
                      node_runs, True))

        # Each host must give the running reply before it is timed.
        for name, argv, _, replies in sides:
            if not replies:
                continue
            out = subprocess.run(argv, input=open(request, 'rb').read(), env=env,
                                 capture_output=True).stdout
            if b'"running":true' not in out or struct.unpack('=I', out[:4])[0] != len(out) - 4:
                sys.exit(f'{name}: unexpected reply {out!r}')

        results = {name: {'medians': [], 'means': [], 'peak': 0} for name, *_ in sides}
        for _ in range(args.rounds):
            for name, argv, runs, _ in sides:
                per_round = max(1, runs // args.rounds)
                line = subprocess.run([driver, str(per_round), request] + argv, env=env,
                                      check=True, capture_output=True, text=True).stdout.split()
                r = results[name]
                r['medians'].append(float(line[0]))
                r['means'].append(float(line[1]))
                r['peak'] = max(r['peak'], int(line[2]))

        floor = statistics.median(results[sides[0][0]]['medians'])
        print(f'{args.rounds} rounds; {args.runs} round trips per native side, {node_runs} for node')
        print(f"{'side':<24} {'median ms':>10} {'mean ms':>10} {'x floor':>8} {'peak RSS':>11}")
        for name, *_ in sides:
            r = results[name]
            median = statistics.median(r['medians'])
            print(f"{name:<24} {median / 1e3:>10.3f} {statistics.fmean(r['means']) / 1e3:>10.3f} "
                  f"{median / floor:>8.2f} {r['peak'] / 1024:>8.2f} MB")
    finally:
        if companion:
            companion.send_signal(signal.SIGKILL)
            companion.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
