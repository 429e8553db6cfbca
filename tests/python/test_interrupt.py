"""Ctrl-C stops a sweep between steps, and the module goes on."""

import signal
import threading
import time

import pytest

import tetrastereo
from conftest import assert_same_table, run_python

pandas = pytest.importorskip("pandas")

# Many small steps that cannot invert a grain, far longer than the
# interrupt takes to arrive.
LONG = dict(board=(6, 6, 6), scaling="none", intensities=(0.0,), para="1:2:0.001",
            replicates=1000, rng="philox", threads=2)


def interrupt_after(seconds):
    timer = threading.Timer(seconds, signal.raise_signal, [signal.SIGINT])
    timer.start()
    return timer


def test_sigint_stops_a_sweep_between_steps():
    expected = tetrastereo.sweep(para=[1, 2], replicates=2)
    timer = interrupt_after(0.5)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        tetrastereo.sweep(**LONG)
    assert time.monotonic() - started < 10
    timer.join()
    assert_same_table(tetrastereo.sweep(para=[1, 2], replicates=2), expected)


def test_sigint_stops_a_sweep_with_a_progress_bar():
    pytest.importorskip("tqdm")
    timer = interrupt_after(0.5)
    with pytest.raises(KeyboardInterrupt):
        tetrastereo.sweep(**LONG, progress=True)
    timer.join()
    board = tetrastereo.Board(3, 2, 2)
    assert board.totals()["volume"] == pytest.approx(3 * 5.0 ** 3 / 2, rel=1e-14)


def test_a_sweep_in_another_thread_runs_beside_python():
    results = {}
    worker = threading.Thread(target=lambda: results.update(rows=tetrastereo.sweep(
        board=(40, 40, 40), scaling="none", intensities=(0.0,), para="1:3:0.1", threads=1)))
    worker.start()
    ticks = 0
    while worker.is_alive():
        ticks += 1
        time.sleep(0.001)
    worker.join()
    assert ticks > 50
    assert len(results["rows"]) == 21


REENTRANT = ("tetrastereo is running a call on this thread already, and this call (from a signal "
             "handler or a callback during it) would wait for it forever: call the module again "
             "once that call has returned")

# Calls into the module from inside a sweep on the same thread.
CALLS_FROM_INSIDE = {
    "a new board": "tetrastereo.Board(3, 2, 2)",
    "an operation of a board": "board.fluctuate(0.5)",
    "a sweep": "tetrastereo.sweep(para=[1])",
    "a setting of a board": "setattr(board, 'threads', 1)",
}

# Each in a child interpreter, so that a deadlock fails the case by its
# timeout; the last line says the module goes on afterwards.
FROM_A_CALLBACK = """
import tetrastereo
board = tetrastereo.Board(3, 2, 2)
def progress(done, total):
    if done == 2:
        {call}
try:
    tetrastereo.sweep(para=[1, 2, 3], progress=progress)
except RuntimeError as error:
    print(error)
print(len(tetrastereo.sweep(para=[1])))
"""

FROM_A_SIGNAL_HANDLER = """
import signal, threading
import tetrastereo
board = tetrastereo.Board(3, 2, 2)
signal.signal(signal.SIGUSR1, lambda *_: {call})
timer = threading.Timer(0.2, signal.raise_signal, [signal.SIGUSR1])
timer.start()
try:
    tetrastereo.sweep(**{long})
except RuntimeError as error:
    print(error)
timer.join()
print(len(tetrastereo.sweep(para=[1])))
"""


@pytest.mark.parametrize("script", [FROM_A_CALLBACK, FROM_A_SIGNAL_HANDLER],
                         ids=["callback", "signal handler"])
@pytest.mark.parametrize("call", CALLS_FROM_INSIDE)
def test_a_call_from_inside_a_sweep_raises_runtime_error(script, call):
    status, output, errors = run_python(
        script.format(call=CALLS_FROM_INSIDE[call], long=repr(LONG)), timeout=60)
    assert status == 0, errors
    assert output == f"{REENTRANT}\n2\n"


# Another thread's sweep holds the library, its progress waiting on an
# event: a call from the main thread waits for it, and Ctrl-C ends the wait.
WAIT_FOR_ANOTHER_THREAD = """
import signal, threading
import tetrastereo
started, release = threading.Event(), threading.Event()
def progress(done, total):
    started.set()
    release.wait()
worker = threading.Thread(target=tetrastereo.sweep, kwargs=dict(para=[1, 2], progress=progress))
worker.start()
started.wait()
timer = threading.Timer(0.2, signal.raise_signal, [signal.SIGINT])
timer.start()
try:
    tetrastereo.Board(3, 2, 2)
    print("not interrupted")
except KeyboardInterrupt:
    print("interrupted")
release.set()
worker.join()
timer.join()
print(tetrastereo.Board(3, 2, 2).grain_count)
"""


def test_sigint_ends_a_wait_for_another_threads_call():
    status, output, errors = run_python(WAIT_FOR_ANOTHER_THREAD, timeout=60)
    assert status == 0, errors
    assert output == "interrupted\n3\n"


def test_a_progress_callable_counts_the_steps():
    calls = []
    tetrastereo.sweep(para=[1, 2, 3], progress=lambda done, total: calls.append((done, total)))
    assert calls == [(k, 6) for k in range(1, 7)]
