// Stand-in page for builds without the front end: shows the product name and the view.
const root = document.getElementById("root");
root.textContent = "LarkScrib";
root.dataset.view = window.location.hash.replace(/^#/, "");
