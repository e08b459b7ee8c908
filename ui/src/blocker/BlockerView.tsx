export function BlockerView(props: { onBack: () => void; commitmentLockdown: boolean }) {
  return (
    <div class="h-screen">
      <button type="button" onClick={props.onBack}>Back</button>
      <h1>Blocker</h1>
    </div>
  );
}
