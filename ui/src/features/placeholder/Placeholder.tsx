// Stands in for a screen whose own work has not landed yet.
export function Placeholder({ title, note }: { title: string; note?: string }) {
  return (
    <section className="placeholder" data-screen-placeholder={title}>
      <h2>{title}</h2>
      <p>{note ?? 'This screen is on its way.'}</p>
    </section>
  );
}
