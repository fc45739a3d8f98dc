"""The leak check itself: it must flag real leaks, however small, and pass
clean calls and the noise of caches and pools that do not grow with the
calls."""

import random
import sys
import unittest

from tests.support.leaks import assert_no_leaks

# The sanitizer run's malloc allocator leaves memory to LeakSanitizer.
memory_checked = unittest.skipIf(
    sys.getallocatedblocks() == 0, "memory is not measured with the plain malloc allocator"
)


def every(period, leak):
    """A call that runs `leak` on every `period`-th call."""
    count = [0]

    def call():
        count[0] += 1
        if count[0] % period == 0:
            leak(count[0])

    return call


class Flagged(unittest.TestCase):
    def expect_flagged(self, call, text, **options):
        with self.assertRaisesRegex(AssertionError, text):
            assert_no_leaks(self, call, calls=300, **options)

    def test_references_kept_to_a_watched_object(self):
        for period in (1, 10):
            with self.subTest(period=period):
                watched, kept = object(), []
                self.expect_flagged(
                    every(period, lambda i: kept.append(watched)),
                    "references to watched object 0",
                    watch=[watched],
                )

    @memory_checked
    def test_memory_kept_on_every_call_and_every_tenth(self):
        # A small list (with its number): both measures see it.
        for period in (1, 10):
            with self.subTest(period=period):
                kept = []
                self.expect_flagged(
                    every(period, lambda i: kept.append([i] * 4)),
                    "allocated blocks.*traced memory",
                )

    @memory_checked
    def test_the_smallest_object_on_every_tenth_call(self):
        kept = []
        self.expect_flagged(every(10, lambda i: kept.append(object())), "allocated blocks")

    @memory_checked
    def test_memory_kept_without_new_objects(self):
        # One buffer that keeps growing: only the traced memory shows it.
        for period in (1, 10):
            with self.subTest(period=period):
                kept = bytearray()
                self.expect_flagged(
                    every(period, lambda i: kept.extend(bytes(100))), "traced memory"
                )

    @memory_checked
    def test_an_error_path_that_leaks(self):
        kept = []

        def call():
            kept.append(bytearray(64))
            raise KeyError

        self.expect_flagged(call, "allocated blocks.*traced memory", raises=KeyError)

    def test_a_call_that_should_fail_but_does_not(self):
        self.expect_flagged(lambda: None, "expected", raises=KeyError)


class Passed(unittest.TestCase):
    def test_clean_calls(self):
        data = {"a": [1, 2]}
        assert_no_leaks(self, lambda: sorted(data["a"] * 3), watch=[data], calls=300)
        assert_no_leaks(self, lambda: data["missing"], raises=KeyError, calls=300)

    def test_a_cache_that_fills_past_the_warm_up_then_stops(self):
        # 300 entries, one on every fourth call: it grows through the first
        # round at several times the rates taken for a leak, then stops.
        cache, watched = {}, object()

        def call():
            call.count += 1
            key = call.count // 4
            if key < 300 and key not in cache:
                cache[key] = ([key] * 4, watched)

        call.count = 0
        assert_no_leaks(self, call, watch=[watched], calls=300)

    def test_pools_that_fill_and_empty_at_random(self):
        # The size of the runtime's pools and free lists from the outside:
        # up to 200 objects, and a reference to the watched one each, taken
        # and given back in bursts at random calls; seeded, so each case is
        # the same every run.
        for seed in range(5):
            with self.subTest(seed=seed):
                chance, watched, pool = random.Random(seed), object(), []

                def call():
                    if chance.random() < 0.02:
                        pool[:] = [([i], watched) for i in range(chance.randrange(200))]

                assert_no_leaks(self, call, watch=[watched], calls=300)


if __name__ == "__main__":
    unittest.main()
