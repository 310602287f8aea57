"""The one exception the command line turns into a one-line message."""

__all__ = ["CliError", "EXIT_INPUT"]

#: Exit status for bad input or bad options (as argparse uses for usage errors).
EXIT_INPUT = 2


class CliError(Exception):
    """A user-facing error: printed as ``vesk: <message>``, exit status 2.

    Parameters
    ----------
    message : str
        One line naming the file, row, column or option and the problem.
    status : int, default=EXIT_INPUT
        Exit status of the command.
    """

    def __init__(self, message, status=EXIT_INPUT):
        super().__init__(message)
        self.status = status
