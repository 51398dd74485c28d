"""A comparison as JUnit XML, as Jenkins' and GitLab's readers take it: a
test case per contender and thread count, failed where the contender is
slower (beyond --min-difference, as the verdict says), skipped where there
is no verdict (too few runs), passed otherwise."""

from xml.etree import ElementTree

from scenebench_tools.core.text import valid_text

# XML 1.0 holds no control character but tab, newline and return.
NOT_XML = {c: "\ufffd" for c in range(0x20) if c not in (0x09, 0x0A, 0x0D)}


def xml_text(value):
    return valid_text(str(value)).translate(NOT_XML)


def junit_xml(result):
    """The comparison result (as comparison.json holds it) as JUnit XML bytes."""
    cases = []
    for entry in result["comparisons"]:
        for row in entry["rows"]:
            case = ElementTree.Element("testcase", {
                "classname": xml_text(f"scenebench-compare.{entry['baseline']}"),
                "name": xml_text(f"{entry['contender']} at {row['threads']} thread(s)"),
                "time": f"{row['contender_median']:.6f}"})
            figures = (f"ratio {row['ratio']:.3f}"
                       + (f", 95% interval {row['ci_low']:.3f} to {row['ci_high']:.3f}"
                          if row["ci_low"] is not None else ""))
            if row["verdict"] == "slower":
                ElementTree.SubElement(case, "failure", {
                    "type": "slower", "message": xml_text(f"slower: {figures}")}).text = \
                    xml_text(f"baseline median {row['baseline_median']:.6f} s, contender "
                             f"median {row['contender_median']:.6f} s")
            elif row["verdict"] == "too few runs":
                ElementTree.SubElement(case, "skipped", {"message": xml_text(row["note"])})
            else:
                ElementTree.SubElement(case, "system-out").text = xml_text(
                    f"{row['verdict']}: {figures}")
            cases.append(case)
        if entry.get("skipped"):
            case = ElementTree.Element("testcase", {
                "classname": xml_text(f"scenebench-compare.{entry['baseline']}"),
                "name": xml_text(entry["contender"]), "time": "0"})
            ElementTree.SubElement(case, "skipped", {"message": xml_text(entry["skipped"])})
            cases.append(case)
    failures = sum(1 for c in cases if c.find("failure") is not None)
    skipped = sum(1 for c in cases if c.find("skipped") is not None)
    counts = {"tests": str(len(cases)), "failures": str(failures), "errors": "0",
              "skipped": str(skipped)}
    suites = ElementTree.Element("testsuites", {"name": "scenebench-compare", **counts})
    suite = ElementTree.SubElement(suites, "testsuite",
                                   {"name": "scenebench-compare: every contender against the "
                                    "baseline", **counts})
    suite.extend(cases)
    return ElementTree.tostring(suites, encoding="utf-8", xml_declaration=True) + b"\n"
