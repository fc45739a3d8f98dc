"""Computing threads the system refuses to start.

Each case runs in a child interpreter under an address-space limit a little
above what it already uses, so that only some of the threads asked for (or
none) can have their stacks. The computation runs on those that started, with
the figures of one thread; with none it says so in an OddsError.
"""

import os
import subprocess
import sys
import textwrap
import unittest

PRELUDE = """
import resource
import quillon_odds as q

def limit(headroom_mb):
    for line in open('/proc/self/status'):
        if line.startswith('VmSize'):
            used = int(line.split()[1]) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (used + (headroom_mb << 20),) * 2)
"""

# Each script prints its verdict last.
CASES = [
    (
        "some threads start",
        """
        ref = q.exact_odds(1, 200, 50, 200, 'single', threads=1)
        grid_ref = q.live_odds_grid(1, 100, [10, 20], [50, 100], 'single', threads=1)
        limit(600)
        same = [q.exact_odds(1, 200, 50, 200, 'single', threads=n) == ref for n in (300, 1024)]
        same.append(q.live_odds_grid(1, 100, [10, 20], [50, 100], 'single', threads=64) == grid_ref)
        print(same)
        """,
        "[True, True, True]",
    ),
    (
        "no thread starts",
        """
        limit(4)  # less than one thread's stack; nothing started before
        try:
            q.exact_odds(1, 100, 10, 50, 'single', threads=1)
        except q.OddsError as error:
            print(error)
        """,
        "no thread could be started for the computation (the system refused it: "
        "too many threads, or too little address space)",
    ),
]


# The sanitizer run reserves terabytes of shadow memory: no limit fits it.
@unittest.skipIf("ASAN_OPTIONS" in os.environ, "an address-space limit and ASan exclude each other")
class ThreadStart(unittest.TestCase):
    def test_the_work_runs_on_the_threads_that_started(self):
        for name, script, verdict in CASES:
            with self.subTest(name):
                run = subprocess.run(
                    [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
                    capture_output=True,
                    text=True,
                    timeout=300,
                )
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.splitlines()[-1], verdict)


if __name__ == "__main__":
    unittest.main()
