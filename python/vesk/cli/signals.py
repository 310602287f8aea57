"""Prompt, clean stops on Ctrl-C and SIGTERM, even inside a long library call.

A library call holds the interpreter's main thread until it returns, and
Python acts on a signal only between bytecodes of the main thread; a long
selection step would delay Ctrl-C by seconds. So the command runs on a
worker thread while the main thread waits on it in short intervals. On a
signal the main thread removes every output file still being written (see
:mod:`vesk.cli.atomic`), says so in one line and ends the process with
``os._exit``: the library call cannot be cancelled, and ending the process
is the one way to stop it at once. Nothing else is left to clean up, as
outputs are written to temporary files and renamed into place only whole.
"""

import os
import signal
import sys
import threading

from .errors import EXIT_INTERRUPT

__all__ = ["run_interruptible", "stop"]

#: Seconds between two looks of the waiting main thread.
POLL = 0.05


class _Terminated(BaseException):
    """Raised in the main thread by the SIGTERM handler."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


def _on_sigterm(signum, frame):
    raise _Terminated(128 + signum)


def stop(status, message="vesk: interrupted"):
    """Remove unfinished outputs, print ``message`` and end the process now.

    Parameters
    ----------
    status : int
        Exit status (130 after SIGINT, 143 after SIGTERM).
    message : str, default="vesk: interrupted"
        One line for standard error.

    Returns
    -------
    This function does not return.
    """
    from .atomic import discard_pending

    discard_pending()
    try:
        # A new line first on a terminal, where the ^C echo ends the line.
        lead = "\n" if sys.stderr.isatty() else ""
        sys.stderr.write(f"{lead}{message}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass
    os._exit(status)


def run_interruptible(function, *args):
    """Call ``function(*args)`` on a worker thread; stop the process promptly on a signal.

    Outside the main thread (signals cannot be handled there) the function
    is called directly.

    Parameters
    ----------
    function : callable
        The command.
    *args
        Its arguments.

    Returns
    -------
    value
        What ``function`` returned; an exception it raised is raised here.
    """
    if threading.current_thread() is not threading.main_thread():
        return function(*args)
    outcome = {}

    def work():
        try:
            outcome["value"] = function(*args)
        except BaseException as exc:  # handed to the main thread
            outcome["error"] = exc

    previous = signal.signal(signal.SIGTERM, _on_sigterm)
    try:
        worker = threading.Thread(target=work, name="vesk-command", daemon=True)
        worker.start()
        while worker.is_alive():
            worker.join(POLL)
    except KeyboardInterrupt:
        stop(EXIT_INTERRUPT)
    except _Terminated as exc:
        stop(exc.status, "vesk: terminated")
    finally:
        signal.signal(signal.SIGTERM, previous)
    if "error" in outcome:
        raise outcome["error"].with_traceback(outcome["error"].__traceback__)
    return outcome["value"]
