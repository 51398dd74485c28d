"""Values as the tools write them: outside values as text, and the context's
values as the companion's text does."""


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
