export function InsightsView(props: { onBack: () => void }) {
  return (
    <div class="h-screen">
      <button type="button" onClick={props.onBack}>Back</button>
      <h1>Insights</h1>
    </div>
  );
}
