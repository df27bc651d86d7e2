// A time input that, while empty, reads as empty: the web view draws an example
// time in grey there, which looked like a value.
export function TimeField(props: { id?: string; value: string; onChange(value: string): void }) {
  const empty = !props.value;
  return (
    <span className={`time-field${empty ? ' empty' : ''}`}>
      <input id={props.id} type="time" value={props.value} onChange={(e) => props.onChange(e.target.value)} />
      {empty && <span className="time-hint">not set</span>}
    </span>
  );
}
