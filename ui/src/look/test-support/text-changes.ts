/**
 * Watches `target` while `during` runs and tells how its text changed: by new
 * nodes (`replaced`) and by text nodes rewritten in place (`rewritten`, which
 * WebKitGTK answers by running its display link between the seconds).
 */
export async function watchTextChanges(
  target: Node,
  during: () => Promise<void>,
): Promise<{ replaced: boolean; rewritten: MutationRecord[] }> {
  const seen: MutationRecord[] = [];
  const observer = new MutationObserver((records) => seen.push(...records));
  observer.observe(target, { subtree: true, characterData: true, childList: true });
  await during();
  seen.push(...observer.takeRecords());
  observer.disconnect();
  return {
    replaced: seen.some((record) => record.type === "childList"),
    rewritten: seen.filter((record) => record.type === "characterData"),
  };
}
