// Harbour Bell, the demo Plugin Hub's plugin: it says that it runs, then rings once an hour.
kvo.log(`${kvo.plugin.name} ${kvo.plugin.version} is running`);
setInterval(() => kvo.notify("Harbour Bell", "Another hour at sea."), 60 * 60 * 1000);
