// Twelve price cells, the idle benchmarks' common page work: the floor page drives them
// from its own timer; in the program the benchmark feeds them the bridge's tick events.
// Fixed-width numerals so that a new price never moves its neighbours.
window.twelveCells = function twelveCells() {
  const board = document.createElement("section");
  board.setAttribute("aria-label", "Twelve prices");
  board.style.cssText =
    "position:fixed;right:8px;bottom:8px;display:grid;grid-template-columns:repeat(2,9em);gap:2px;" +
    "font:13px monospace;font-variant-numeric:tabular-nums;contain:layout paint;z-index:9999;" +
    "background:#222;color:#eee;padding:4px";
  const cells = [];
  for (let i = 0; i < 12; i++) {
    const cell = document.createElement("output");
    cell.textContent = "-";
    board.append(cell);
    cells.push(cell);
  }
  document.body.append(board);
  return (index, price) => {
    cells[index].textContent = Number(price).toFixed(3);
  };
};
