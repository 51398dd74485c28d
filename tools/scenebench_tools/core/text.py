"""Values as the tools write them: outside values as text, names and paths
as lines that no byte can break, and the context's values as the companion's
text does."""


def context_text(value):
    """A context value as the companion's text writes it: a list's items
    separated by ", ", settings as NAME=VALUE separated by blanks, truths as
    true and false."""
    if isinstance(value, list):
        return ", ".join(value)
    if isinstance(value, dict):
        return " ".join(f"{name}={setting}" for name, setting in value.items())
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def text(value):
    """value as text, "" for None (an absent value)."""
    return "" if value is None else str(value)


def printable(value):
    """value (text, or a path as the file system gives it) as one line of a
    message: each control character (below 0x20, 0x7F, U+0080 to U+009F)
    and each byte that is not UTF-8 (a path's surrogate escape) as \\xNN,
    so that no name can end a line early or break the output's encoding."""
    shown = []
    for character in str(value):
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:  # a byte the file system's name held undecoded
            shown.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x20 or code == 0x7F:
            shown.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F:
            shown.append("".join(f"\\x{b:02x}" for b in character.encode()))
        elif 0xD800 <= code <= 0xDFFF:  # any other lone surrogate
            shown.append("\ufffd")
        else:
            shown.append(character)
    return "".join(shown)


def valid_text(value):
    """value (a string, or lists and dicts of them) with each byte a name held
    undecoded (a surrogate escape of the file system's) as U+FFFD, so that
    the JSON written of it is valid Unicode, which every reader takes."""
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape").decode("utf-8", "replace") \
            if any(0xD800 <= ord(c) <= 0xDFFF for c in value) else value
    if isinstance(value, list):
        return [valid_text(item) for item in value]
    if isinstance(value, dict):
        return {valid_text(key): valid_text(item) for key, item in value.items()}
    return value
