"""The reports' text, kept apart from their code: each section of a file after
a line "=== name", a str.format template of the fields the report fills in."""


def load(path):
    """The sections of the file at `path`: name -> template."""
    sections, name = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("=== "):
                name = line[4:].strip()
                sections[name] = []
            else:
                sections[name].append(line)
    return {k: "".join(v)[:-1] for k, v in sections.items()}


def reader(path):
    """prose(name, **fields): section `name` of the file with its fields filled in."""
    sections = load(path)
    return lambda name, **fields: sections[name].format(**fields)
