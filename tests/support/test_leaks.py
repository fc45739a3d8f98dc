"""The leak check itself: it must flag real leaks and pass clean calls."""

import sys
import unittest

from tests.support.leaks import assert_no_leaks


# The sanitizer run's malloc allocator leaves memory to LeakSanitizer.
memory_checked = unittest.skipIf(
    sys.getallocatedblocks() == 0, "memory is not measured with the plain malloc allocator"
)


class LeakCheck(unittest.TestCase):
    def expect_flagged(self, call, text, **options):
        with self.assertRaisesRegex(AssertionError, text):
            assert_no_leaks(self, call, calls=500, **options)

    def test_flags_references_kept_to_a_watched_object(self):
        watched, kept = object(), []
        self.expect_flagged(
            lambda: kept.append(watched), "references to watched object 0", watch=[watched]
        )

    @memory_checked
    def test_flags_memory_kept_on_every_tenth_call(self):
        kept, count = [], [0]

        def call():
            count[0] += 1
            if count[0] % 10 == 0:
                kept.append([count[0]] * 4)

        self.expect_flagged(call, "allocated blocks|traced memory")

    @memory_checked
    def test_flags_an_error_path_that_leaks(self):
        kept = []

        def call():
            kept.append(bytearray(64))
            raise KeyError

        self.expect_flagged(call, "allocated blocks|traced memory", raises=KeyError)

    def test_a_call_that_should_fail_but_does_not(self):
        self.expect_flagged(lambda: None, "expected", raises=KeyError)

    def test_clean_calls_pass(self):
        data = {"a": [1, 2]}
        assert_no_leaks(self, lambda: sorted(data["a"] * 3), watch=[data], calls=500)
        assert_no_leaks(self, lambda: data["missing"], raises=KeyError, calls=500)
