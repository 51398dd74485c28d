"""The API described in OpenAPI 3, as /api/v1/openapi.json serves it: every
route of the API, its parameters, its answers and their shapes. A test
checks its paths and methods against the routes the app has."""


def json_of(schema, description):
    return {"description": description, "content": {"application/json": {"schema": schema}}}


def ref(name):
    return {"$ref": f"#/components/schemas/{name}"}


ERROR = json_of(ref("Error"), "refused, with why")
LIMIT = {"name": "limit", "in": "query", "description": "items on this page",
         "schema": {"type": "integer", "minimum": 1, "maximum": 1000, "default": 100}}
AFTER = {"name": "after", "in": "query", "schema": {"type": "string"},
         "description": "the next cursor of the page before"}
ID = {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}


def page(name, item):
    return {"type": "object", "required": [name, "next"], "properties": {
        name: {"type": "array", "items": ref(item)},
        "next": {"type": ["string", "null"],
                 "description": "the cursor of the next page (after=), null on the last"}}}


def refusals(*statuses):
    return {str(status): ERROR for status in statuses}


NUMBER = {"type": ["number", "null"]}
CHANGE = {"type": "object", "properties": {
    "id": {"type": "integer"}, "series": {"type": "integer"},
    "kind": {"enum": ["machine", "node", "kind"]}, "host": {"type": ["string", "null"]},
    "threads": {"type": "integer"}, "change": {"enum": ["step", "drift"]},
    "first_report": {"type": "integer"}, "last_report": {"type": ["integer", "null"]},
    **{key: NUMBER for key in ("before_median", "after_median", "ratio", "ratio_low",
                               "ratio_high", "p_value", "slope", "slope_low", "slope_high",
                               "slope_per_day")},
    "expected": {"type": "boolean"}, "note": {"type": ["string", "null"]}}}

DESCRIPTION = {
    "openapi": "3.1.0",
    "info": {"title": "scenebench results server", "version": "1",
             "description": "Reports uploaded with a token, kept once each, and read back. "
                            "Reads need a token of the read scope where the server is private; "
                            "uploads one of upload, deletions and marks one of admin."},
    "components": {
        "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer"}},
        "schemas": {
            "Error": {"type": "object", "required": ["error"], "properties": {
                "error": {"type": "string"}, "reasons": {"type": "array",
                                                         "items": {"type": "string"}}}},
            "Stored": {"type": "object", "properties": {
                "id": {"type": "integer"}, "sha256": {"type": "string"},
                "valid": {"type": "boolean"}, "invalid_because": {"type": ["string", "null"]}}},
            "Machine": {"type": "object", "properties": {
                "host": {"type": "string"}, "reports": {"type": "integer"},
                "latest_date_utc": {"type": ["string", "null"]},
                "invalid": {"type": "integer"}, "in_fleets": {"type": "integer"}}},
            "Report": {"type": "object", "properties": {
                "id": {"type": "integer"}, "sha256": {"type": "string"},
                "host": {"type": ["string", "null"]},
                "kind": {"enum": ["report", "comparison", "fleet"]},
                "valid": {"type": "boolean"}, "invalid_because": {"type": ["string", "null"]},
                "date_utc": {"type": ["string", "null"]}}},
            "Change": CHANGE,
            "Series": {"type": "object", "properties": {
                "id": {"type": "integer"}, "host": {"type": ["string", "null"]},
                "threads": {"type": "integer"}, "description": {"type": "object"},
                "measure": {"type": "string"},
                "points": {"type": "array", "items": {"type": "object"}},
                "change_points": {"type": "array", "items": CHANGE}}},
        },
    },
    "security": [{}, {"bearer": []}],
    "paths": {
        "/api/v1/reports": {
            "get": {"summary": "the reports, newest first, a page at a time",
                    "parameters": [
                        {"name": "host", "in": "query", "schema": {"type": "string"}},
                        {"name": "since", "in": "query", "schema": {"type": "string"},
                         "description": "an ISO 8601 date: those measured since"},
                        {"name": "order", "in": "query",
                         "schema": {"enum": ["newest", "oldest"], "default": "newest"}},
                        LIMIT, AFTER],
                    "responses": {"200": json_of(page("reports", "Report"), "a page"),
                                  **refusals(400, 401, 403)}},
            "post": {"summary": "upload a scaling report, comparison or fleet report",
                     "security": [{"bearer": []}],
                     "requestBody": {"required": True,
                                     "content": {"application/json": {"schema": {}}}},
                     "responses": {"201": json_of(ref("Stored"), "stored"),
                                   "200": json_of(ref("Stored"), "stored already"),
                                   **refusals(400, 401, 403, 413, 422, 429, 503)}}},
        "/api/v1/reports/{id}": {
            "get": {"summary": "a report as it was uploaded, byte for byte",
                    "parameters": [ID],
                    "responses": {"200": json_of({}, "the report"), **refusals(401, 403, 404)}},
            "delete": {"summary": "take a report back: its runs and points go, its series' "
                                  "change points are found again, the deletion recorded",
                       "security": [{"bearer": []}], "parameters": [ID],
                       "responses": {"200": json_of({"type": "object", "properties": {
                           "id": {"type": "integer"}, "sha256": {"type": "string"},
                           "deleted": {"const": True},
                           "series_searched": {"type": "integer"}}}, "taken back"),
                           **refusals(401, 403, 404)}}},
        "/api/v1/machines": {
            "get": {"summary": "the machines by host, a page at a time",
                    "parameters": [LIMIT, AFTER],
                    "responses": {"200": json_of(page("machines", "Machine"), "a page"),
                                  **refusals(400, 401, 403)}}},
        "/api/v1/regressions": {
            "get": {"summary": "every change point, newest first, a page at a time",
                    "parameters": [LIMIT, AFTER],
                    "responses": {"200": json_of(page("regressions", "Change"), "a page"),
                                  **refusals(400, 401, 403)}}},
        "/api/v1/regressions/{id}/expected": {
            "post": {"summary": "mark a change point expected, or not, with a note",
                     "security": [{"bearer": []}], "parameters": [ID],
                     "requestBody": {"required": True, "content": {"application/json": {
                         "schema": {"type": "object", "required": ["expected"], "properties": {
                             "expected": {"type": "boolean"},
                             "note": {"type": "string", "maxLength": 1000}}}}}},
                     "responses": {"200": json_of({"type": "object"}, "marked"),
                                   **refusals(400, 401, 403, 404, 422)}}},
        "/api/v1/series/{id}": {
            "get": {"summary": "a series, its points and its change points",
                    "parameters": [ID],
                    "responses": {"200": json_of(ref("Series"), "the series"),
                                  **refusals(401, 403, 404)}}},
        "/api/v1/openapi.json": {
            "get": {"summary": "this description",
                    "responses": {"200": json_of({"type": "object"}, "OpenAPI 3")}}},
    },
}
