"""The one exception the command line turns into a one-line message, and its exit statuses."""

__all__ = ["CliError", "EXIT_INPUT", "EXIT_IO", "EXIT_INTERRUPT", "quote", "one_line"]

#: Exit status for bad input or bad options (as argparse uses for usage errors).
EXIT_INPUT = 2

#: Exit status when memory runs out or an output cannot be written.
EXIT_IO = 1

#: Exit status after an interrupt (128 + SIGINT, as a shell reports it).
EXIT_INTERRUPT = 130

_LONGEST = 200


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


def quote(name):
    """A name as a message shows it: as it is when plain, else escaped and quoted.

    Parameters
    ----------
    name : str
        A column, row, class or file name taken from the input.

    Returns
    -------
    text : str
        ``name`` itself when it is printable and short; otherwise its
        ``repr`` (control characters escaped), cut to about 200 characters.
    """
    name = str(name)
    if name.isprintable() and name.strip() == name and 0 < len(name) <= _LONGEST:
        return name
    if len(name) > _LONGEST:
        return repr(name[:_LONGEST - 3]) + "..."
    return repr(name)


def one_line(message):
    """``message`` with every character that would break or hide a line escaped.

    Parameters
    ----------
    message : str

    Returns
    -------
    text : str
        The message on one line: newlines, other control characters and
        invisible separators written as Python escapes (``\\n``, ``\\x00``).
    """
    message = str(message)
    if message.isprintable():
        return message
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in message)
