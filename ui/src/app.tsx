export function App() {
  return <div class="h-screen bg-black text-white">Sorvane</div>;
}
