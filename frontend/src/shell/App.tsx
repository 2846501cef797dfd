// The application frame; the pages arrive with their own modules.
export function App() {
  return (
    <main data-testid="app-root" style={{ fontFamily: "system-ui, sans-serif", padding: 24 }}>
      <h1>Vornelo PDF</h1>
    </main>
  );
}
