"""Ctrl-C stops a sweep between steps, and the module goes on."""

import signal
import threading
import time

import pytest

import tetrastereo
from conftest import assert_same_table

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
