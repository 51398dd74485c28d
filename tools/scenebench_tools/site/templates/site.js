// Sorting by a header's button (by mouse or keyboard: numbers by their
// data-value, text as text), the filter of the machines' table, and charts
// that load when their section opens; nothing is fetched.
document.querySelectorAll("table.sortable").forEach(function (table) {
  var headers = table.querySelectorAll("thead th");
  headers.forEach(function (th, column) {
    th.querySelector("button").addEventListener("click", function () {
      var ascending = th.getAttribute("aria-sort") !== "ascending";
      headers.forEach(function (other) { other.setAttribute("aria-sort", "none"); });
      th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      var body = table.tBodies[0], rows = Array.from(body.rows);
      rows.sort(function (a, b) {
        var x = a.cells[column], y = b.cells[column];
        var p = parseFloat(x.dataset.value), q = parseFloat(y.dataset.value);
        var order = (!isNaN(p) && !isNaN(q)) ? p - q
            : isNaN(p) !== isNaN(q) ? (isNaN(p) ? 1 : -1)
            : x.textContent.localeCompare(y.textContent);
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
document.querySelectorAll("details").forEach(function (section) {
  section.addEventListener("toggle", function () {
    if (!section.open) return;
    section.querySelectorAll("img[data-src]").forEach(function (image) {
      image.src = image.dataset.src;
      image.removeAttribute("data-src");
    });
  });
});
// A link to a closed section opens it.
function openTarget() {
  var target = document.getElementById(decodeURIComponent(location.hash.slice(1)));
  if (target && target.tagName === "DETAILS") target.open = true;
}
window.addEventListener("hashchange", openTarget);
openTarget();
var filter = document.getElementById("filter");
if (filter) {
  filter.addEventListener("input", function () {
    var words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    var shown = 0;
    document.querySelectorAll("#machines tbody tr").forEach(function (row) {
      var text = row.textContent.toLowerCase();
      var keep = words.every(function (w) { return text.indexOf(w) >= 0; });
      row.style.display = keep ? "" : "none";
      shown += keep ? 1 : 0;
    });
    document.getElementById("shown").textContent = shown;
  });
}
