"""The host as the engine's tests meet it, written once: the host's modules
put in place before Quillon is first imported, and a table that answers
every operation of a live run as a plain table would."""

import sys
import types


def host_module(name, **attributes):
    """A plain module under the host's `name` in sys.modules, holding
    `attributes`: the engine imported after it binds to it."""
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    sys.modules[name] = module
    return module


class PlainTable:
    """Rotora's table operations as a plain table answers them: the light is
    off, every bet window is open and closes in the same pass, the maximum
    on a dozen or column is `table_max`, the planner answers "Old way" and
    one chip of the target stake per target. No result is scripted here:
    reading one is a test error unless a subclass says what came up."""

    def __init__(self, table_max=1000):
        self.table_max = table_max

    def is_light(self, casino, table):
        return False

    def mute(self, casino, table):
        pass

    def speak_message(self):
        pass

    def max_bets(self, casino, table):
        return [0, 0, 0, 0, 0, self.table_max]

    def can_I_bet(self, casino, table):
        return True

    def bet_time_closed(self, casino, table):
        return True

    def result_check(self, casino, table, count):
        raise AssertionError("the run read a result, and none was scripted")

    def optimize_bet_placement(self, casino, table, currency, targets, stake, version):
        return "Old way"

    def find_best_combination(self, casino, table, currency, target_stake, version):
        return {target_stake: 1}

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        pass

    def click_on_twelve(self, casino, table, index):
        pass

    def click_on_column(self, casino, table, index):
        pass

    def click_at_double(self, casino, table, initial_balance, version):
        pass

    def format_time(self, seconds):
        return "0s"

    def save_balance(self, values):
        pass

    def save_data(self, row):
        pass

    def send_email(self, *args, **kwargs):
        pass
